/*
 * Gets the speech secret that services of one user share through a file in that user's application
 * data folder. The first caller creates the file and writes a random secret; a caller that finds
 * it there reads it instead, trying again while it is still too short. Failures come back as error
 * text that names the file by its unexpanded path.
 */
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/jwt.hpp"
#include "common/secret_file.hpp"

namespace vocaro::services {
namespace {

std::string error_text(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // With no system message for the code, the number stands in and text stays null, which LocalFree
  // accepts.
  std::string out = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}

}  // namespace

Expected<std::string> load_secret_file(std::size_t shortest, std::size_t longest) {
  // The per-user application data folder admits only its user by default; nothing is loosened here.
  const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
  if (base == nullptr || *base == L'\0') return fail("speech secret: set VOCARO_STT_SECRET or LOCALAPPDATA");
  const std::wstring dir = std::wstring(base) + L"\\ai.nimbrel.vocaro";
  // Creates only the last folder of the path, so the one above must exist; a folder left by an
  // earlier run is fine.
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail("speech secret: create its folder: " + error_text(GetLastError()));
  }
  const std::wstring path = dir + L"\\stt-secret";
  const std::string shown = "%LOCALAPPDATA%\\ai.nimbrel.vocaro\\stt-secret";
  // Created new so two services starting together agree on one secret: the loser reads the winner's.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const std::string secret = random_hex(32);
    DWORD written = 0;
    bool ok = WriteFile(file, secret.data(), static_cast<DWORD>(secret.size()), &written, nullptr) &&
              written == secret.size();
    CloseHandle(file);
    if (!ok) return fail("speech secret: write " + shown + " failed");
    return secret;
  }
  if (GetLastError() != ERROR_FILE_EXISTS)
    return fail("speech secret: create " + shown + ": " + error_text(GetLastError()));
  // Fifty reads 20 ms apart give a slow creator about a second.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Not a folder, nor through a link another program planted: the file itself, or nothing.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass for a folder, so it is ruled out
    // first; the open below then reports the real reason.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return fail("speech secret: " + shown + " is not a regular file; remove it");
    }
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("speech secret: open " + shown + ": " + error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    // Asked again of the open handle, since the path may have changed after the first look. The
    // reparse flag opened a link itself, not its target, so a link still shows here.
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(file);
      return fail("speech secret: " + shown + " is not a regular file; remove it");
    }
    // One byte of room beyond the limit reveals a file that is too long: with longest at 64,
    // reading 65 bytes fails the check below.
    std::string buf(longest + 1, '\0');
    DWORD n = 0;
    bool ok = ReadFile(file, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr);
    CloseHandle(file);
    if (!ok) return fail("speech secret: read " + shown + ": " + error_text(GetLastError()));
    if (n > longest) {
      return fail("speech secret: " + shown + " is longer than " + std::to_string(longest) + " bytes; remove it");
    }
    if (n >= shortest) return buf.substr(0, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the creator has not finished writing yet
  }
  return fail("speech secret: " + shown + " is shorter than " + std::to_string(shortest) + " bytes; remove it");
}

}  // namespace vocaro::services
