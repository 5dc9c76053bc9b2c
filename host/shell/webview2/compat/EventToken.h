#pragma once
// WebView2.h includes the Windows SDK's EventToken.h, which mingw-w64 ships only in lower case
// (eventtoken.h); a build on a case-sensitive file system finds this one instead.

#include <eventtoken.h>
