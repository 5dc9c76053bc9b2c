#pragma once
// UTF-8 and UTF-16 at the edge of the Windows API, and its error codes as text.

#include <string>
#include <string_view>

namespace vocaro::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a GetLastError code, with the code itself ("Access is denied. (5)").
std::string error_text(unsigned long code);
// The same for the calling thread's last error.
std::string last_error_text();
// A COM or WASAPI result as its code and the system's message ("0x88890004 The audio endpoint device has
// been unplugged…"); the code alone where the system has no message for it.
std::string hresult_text(long hr);

}  // namespace vocaro::win
