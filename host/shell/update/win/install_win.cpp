#include <sodium.h>
#include <windows.h>

#include <algorithm>

#include "core/win/win_text.hpp"
#include "shell/update/install.hpp"

namespace vocaro::update {
namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& path) { return win::narrow(path.wstring()); }

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// A fresh name, so the file is always one this process created (CREATE_NEW never opens what is there).
fs::path fresh_installer_path() {
  unsigned char random[8];
  randombytes_buf(random, sizeof(random));
  std::wstring name = L"Vocaro-Setup-";
  for (unsigned char b : random) name += {L"0123456789abcdef"[b >> 4], L"0123456789abcdef"[b & 15]};
  return staged_installer_folder() / (name + L".exe");
}

Status write_new_file(const fs::path& path, const std::string& bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail("create " + text(path) + ": " + win::last_error_text());
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20)), written = 0;
    if (!WriteFile(file.get(), bytes.data() + at, chunk, &written, nullptr) || written == 0) {
      return fail("write " + text(path) + ": " + win::last_error_text());
    }
    at += written;
  }
  if (!FlushFileBuffers(file.get())) return fail("write " + text(path) + ": " + win::last_error_text());
  return ok_status();
}

Expected<std::string> read_all(HANDLE file, const fs::path& path) {
  std::string bytes;
  char buffer[1 << 16];
  DWORD n = 0;
  while (true) {
    if (!ReadFile(file, buffer, sizeof(buffer), &n, nullptr)) {
      return fail("read " + text(path) + ": " + win::last_error_text());
    }
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// The installer on the disk, opened so that nothing can write, rename or delete it (only read and run
// it) from its verification until it has started.
class WindowsStagedInstaller final : public StagedInstaller {
 public:
  WindowsStagedInstaller(fs::path path, HANDLE locked) : path_(std::move(path)), locked_(locked) {}
  ~WindowsStagedInstaller() override {
    locked_.reset();
    if (!started_) DeleteFileW(path_.c_str());
  }

  Status start(std::uint32_t wait_for) override {
    std::wstring command = quoted(path_) + L" /passive /restart=" + std::to_wstring(wait_for);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return fail("couldn't start the update's installer: " + win::last_error_text());
    }
    started_ = true;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Running now, its file is held by the system; the next start removes it.
    locked_.reset();
    return ok_status();
  }

 private:
  fs::path path_;
  Handle locked_;
  bool started_ = false;
};

}  // namespace

fs::path staged_installer_folder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // The user's own temporary folder: other users cannot read or write it.
  return (n > 0 && n <= MAX_PATH ? fs::path(std::wstring(temp, n)) : fs::temp_directory_path()) /
         L"ai.nimbrel.vocaro-update";
}

Expected<std::unique_ptr<StagedInstaller>> install_update(const std::string& artefact, const Verify& verify,
                                                          const fs::path&) {
  const fs::path folder = staged_installer_folder();
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail("couldn't save the update: create " + text(folder) + ": " + win::last_error_text());
  }
  const fs::path path = fresh_installer_path();
  if (auto written = write_new_file(path, artefact); !written) {
    DeleteFileW(path.c_str());
    return fail("couldn't save the update: " + written.error());
  }
  // What runs is what is on the disk: check that, read through a handle that keeps it as it is.
  Handle locked(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!locked.valid()) {
    std::string why = win::last_error_text();
    DeleteFileW(path.c_str());
    return fail("couldn't save the update: open " + text(path) + ": " + why);
  }
  auto saved = read_all(locked.get(), path);
  if (!saved) {
    locked.reset();
    DeleteFileW(path.c_str());
    return fail("couldn't save the update: " + saved.error());
  }
  if (auto verified = verify(*saved); !verified) {
    locked.reset();
    DeleteFileW(path.c_str());
    return fail("update rejected: " + verified.error());
  }
  return std::unique_ptr<StagedInstaller>(std::make_unique<WindowsStagedInstaller>(path, locked.release()));
}

void remove_finished_installers() {
  const fs::path folder = staged_installer_folder();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // One still running (it waits for this copy's predecessor or is still installing) stays for next time.
    DeleteFileW(entry.path().c_str());
  }
  RemoveDirectoryW(folder.c_str());
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace vocaro::update
