#include <shlobj.h>
#include <windows.h>

#include <cwchar>

#include "core/app_paths.hpp"
#include "core/identity.hpp"

namespace vocaro {

Expected<std::filesystem::path> app_data_dir() {
  namespace fs = std::filesystem;
  // %APPDATA% is what the user (and tests) can point elsewhere; the shell's answer is the fallback.
  if (const wchar_t* env = _wgetenv(L"APPDATA"); env && *env && fs::path(env).is_absolute()) {
    return fs::path(env) / identity::kIdentifier;
  }
  PWSTR known = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known);
  if (FAILED(hr)) {
    CoTaskMemFree(known);
    return fail("the roaming application data folder is unknown (APPDATA is not set)");
  }
  fs::path dir(known);
  CoTaskMemFree(known);
  return dir / identity::kIdentifier;
}

}  // namespace vocaro
