/*
 * Converts between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 text. error_text and
 * hresult_text both get their wording from system_message and still give the code when it comes
 * back empty.
 */
#include "core/win/win_text.hpp"

#include <windows.h>

#include <cstdio>

namespace vocaro::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. The length is passed explicitly, so n counts no terminator and
  // is the exact size of the result.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// The system's message for a code, without its trailing line break; empty when it has none.
std::wstring system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address through this argument, hence
  // the cast and the LocalFree. IGNORE_INSERTS leaves marks such as %1 as they are, since no
  // arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

}  // namespace

std::string error_text(unsigned long code) {
  std::wstring text = system_message(code);
  std::string out = text.empty() ? "Windows error" : narrow(text);
  return out + " (" + std::to_string(code) + ")";
}

// The code is fetched before any other system call can overwrite it.
std::string last_error_text() { return error_text(GetLastError()); }

std::string hresult_text(long hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::wstring text = system_message(static_cast<DWORD>(hr));
  return text.empty() ? std::string(code) : std::string(code) + " " + narrow(text);
}

}  // namespace vocaro::win
