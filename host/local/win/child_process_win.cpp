#include <winsock2.h>
// After winsock2.h, which they need.
#include <bcrypt.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_name.hpp"
#include "core/win/win_text.hpp"
#include "local/child_process.hpp"

namespace vocaro::local {
namespace {

using Clock = std::chrono::steady_clock;

void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// The step that failed with the system's reason.
Error failed(const std::string& step) { return fail(step + ": " + win::error_text(GetLastError())); }

// One argument as CommandLineToArgvW reads it back: quoted when it has a space, tab or quote, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The app's one Job object: its programs end when its last handle closes, which the system does when the
// app ends in any way, a kill included. Never closed by the app itself.
Expected<HANDLE> services_job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(j);
      return HANDLE{nullptr};
    }
    return j;
  }();
  if (!job) return fail("job object: the system refused one that ends the services with the app");
  return job;
}

// A program's pipe ends are inheritable from their making to its start: one start at a time, so no
// program inherits another's.
std::mutex& inheritance_mutex() {
  static std::mutex m;
  return m;
}

class WinChild final : public ChildProcess {
 public:
  WinChild(HANDLE process, HANDLE in, HANDLE out, HANDLE err, std::function<void(const std::string&)> on_line)
      : process_(process), in_(in), out_(out), id_(static_cast<int>(GetProcessId(process))) {
    reader_ = std::thread([err, on_line = std::move(on_line)] {
      set_current_thread_name("vo-svc-log");
      std::string pending;
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(err, buf, sizeof buf, &n, nullptr) && n > 0) {
        pending.append(buf, n);
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          std::string line = pending.substr(0, nl);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (on_line) on_line(line);
          pending.erase(0, nl + 1);
        }
      }
      if (!pending.empty() && on_line) on_line(pending);
      CloseHandle(err);
    });
  }

  ~WinChild() override {
    stop();
    if (!wait_end(std::chrono::milliseconds(2000))) {
      kill();
      (void)wait_end(std::chrono::milliseconds(5000));
    }
    close_handle(out_);
    if (reader_.joinable()) reader_.join();
    close_handle(process_);
  }

  Expected<std::string> read_line(Clock::time_point deadline, const StopSignal& stop) override {
    for (;;) {
      if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
        std::string line = out_buffer_.substr(0, nl);
        out_buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (stop.raised()) return fail("the app is ending");
      if (Clock::now() >= deadline) return fail("no ready line in time");
      // An anonymous pipe cannot be waited on with a timeout: look, then wait a little on the stop.
      DWORD available = 0;
      if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return fail("it ended before it was ready");
      if (available == 0) {
        (void)stop.wait_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
        continue;
      }
      char buf[512];
      DWORD n = 0;
      if (!ReadFile(out_, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) {
        return fail("it ended before it was ready");
      }
      out_buffer_.append(buf, n);
    }
  }

  std::optional<ChildEnd> wait_end(std::chrono::milliseconds wait) override {
    std::lock_guard lock(end_mutex_);
    if (ended_) return ended_;
    if (WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (GetExitCodeProcess(process_, &code)) {
      ended_ = ChildEnd{"exit code " + std::to_string(code), static_cast<int>(code)};
    } else {
      ended_ = ChildEnd{"ended", std::nullopt};
    }
    return ended_;
  }

  // Its input ending is what ends a supervised service on Windows, which has no SIGTERM.
  void stop() override {
    std::lock_guard lock(end_mutex_);
    close_handle(in_);
  }
  void kill() override {
    // The process object is held until this one is destroyed, so its id cannot have passed to another.
    TerminateProcess(process_, 1);
  }
  int id() const override { return id_; }

 private:
  HANDLE process_;
  HANDLE in_;
  HANDLE out_;
  int id_;
  std::string out_buffer_;
  std::thread reader_;
  std::mutex end_mutex_;
  std::optional<ChildEnd> ended_;
};

}  // namespace

Expected<std::unique_ptr<ChildProcess>> ChildProcess::start(ChildSpec spec) {
  auto job = services_job();
  if (!job) return fail(job.error());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  auto close_all = [&] {
    for (HANDLE* h : {&in_r, &in_w, &out_r, &out_w, &err_r, &err_w}) close_handle(*h);
  };
  if (!CreatePipe(&in_r, &in_w, &inherit, 0) || !CreatePipe(&out_r, &out_w, &inherit, 0) ||
      !CreatePipe(&err_r, &err_w, &inherit, 0)) {
    auto error = failed("pipe");
    close_all();
    return error;
  }
  // The app's ends stay the app's.
  for (HANDLE h : {in_w, out_r, err_r}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = quoted(spec.program.wstring());
  for (const auto& arg : spec.args) command += L" " + quoted(win::widen(arg));

  std::vector<HANDLE> inherited{in_r, out_w, err_w};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes_buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    auto error = failed("start " + spec.program.filename().string());
    close_all();
    return error;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_r;
  startup.StartupInfo.hStdOutput = out_w;
  startup.StartupInfo.hStdError = err_w;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  BOOL started = FALSE;
  DWORD start_error = 0;
  {
    std::lock_guard lock(inheritance_mutex());
    // Suspended until it is in the job, so not even its first instruction runs outside it. No console
    // window: the services talk to the app alone.
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &startup.StartupInfo, &info);
    start_error = GetLastError();
  }
  DeleteProcThreadAttributeList(attributes);
  close_handle(in_r);
  close_handle(out_w);
  close_handle(err_w);
  if (!started) {
    close_all();
    return fail("start " + spec.program.filename().string() + ": " + win::error_text(start_error));
  }
  if (!AssignProcessToJobObject(*job, info.hProcess)) {
    auto error = failed("job object");
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    close_all();
    return error;
  }
  // Its listening socket, made its own: the description WSADuplicateSocketW gives for its process id, as
  // the first of its secrets (a socket inherited as a handle is no socket to Wine's Winsock).
  std::string input = spec.input;
  if (spec.listener >= 0) {
    WSAPROTOCOL_INFOW description{};
    if (WSADuplicateSocketW(static_cast<SOCKET>(static_cast<unsigned>(spec.listener)), info.dwProcessId,
                            &description) != 0) {
      const int code = WSAGetLastError();
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
      close_all();
      return fail("hand over the listening socket: " + win::error_text(static_cast<unsigned long>(code)));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : std::string_view(reinterpret_cast<const char*>(&description), sizeof description)) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    input = "listener " + hex + "\n" + input;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  // The secrets fit a pipe's buffer, so this never blocks on a program that does not read yet.
  DWORD written = 0;
  WriteFile(in_w, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  return std::unique_ptr<ChildProcess>(new WinChild(info.hProcess, in_w, out_r, err_r, std::move(spec.on_error_line)));
}

// The socket itself comes with the secrets; the number tells the service to serve on a handed-over one.
int listener_number_in_child(int listener) { return listener; }

std::string random_secret() {
  unsigned char bytes[32];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::abort();  // no randomness at all: nothing safe to go on with
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace vocaro::local
