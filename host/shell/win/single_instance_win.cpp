// One copy per user on Windows: a named mutex in the session's namespace marks the running copy, and
// a named pipe, open only to this user, takes a later launch's command line. Both are the kernel's and
// go away with their process, so a crashed copy never blocks the next one. Either side checks that the
// other end of the pipe runs as this user: a pipe planted by someone else is never handed a link.

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/identity.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"
#include "core/win/win_text.hpp"
#include "shell/single_instance.hpp"

namespace vocaro {
namespace {

using namespace handover_limits;

using Clock = std::chrono::steady_clock;

DWORD ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

std::string os_error(const char* step) { return std::string(step) + ": " + win::last_error_text(); }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The SID of the user a process runs as, as text ("S-1-5-21-…"); empty when it cannot be read.
std::wstring process_user(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return {};
  UniqueHandle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring out(text);
  LocalFree(text);
  return out;
}

const std::wstring& my_user() {
  static const std::wstring user = process_user(GetCurrentProcess());
  return user;
}

std::wstring peer_user(ULONG pid) {
  if (pid == 0) return {};
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process ? process_user(process.get()) : std::wstring();
}

bool same_user(ULONG peer_pid) {
  const std::wstring& mine = my_user();
  return !mine.empty() && peer_user(peer_pid) == mine;
}

// Kernel object names may not hold a backslash after the namespace.
std::wstring object_name(const std::string& instance_name) {
  std::wstring name = win::widen(instance_name);
  for (auto& c : name) {
    if (c == L'\\' || c == L'/' || c == L':') c = L'_';
  }
  return name;
}

// Waits for an overlapped operation until `deadline`; cancels it when the time runs out.
bool finish(HANDLE h, OVERLAPPED& ov, DWORD& transferred, Clock::time_point deadline) {
  if (WaitForSingleObject(ov.hEvent, ms_left(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(h, &ov, &transferred, FALSE) != 0;
}

// Reads one newline-ended message; false when the deadline passes first or it grows too long.
bool read_line(HANDLE pipe, std::string& out, Clock::time_point deadline) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  char buf[4096];
  while (out.size() < kMaxHandoverBytes) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING || !finish(pipe, ov, n, deadline)) return false;
    } else if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) {
      return false;
    }
    out.append(buf, n);
    if (!out.empty() && out.back() == '\n') return true;
  }
  return false;
}

bool write_all(HANDLE pipe, std::string_view bytes, Clock::time_point deadline) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (!bytes.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD n = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING || !finish(pipe, ov, n, deadline)) return false;
    } else if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) {
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// Waits until the peer closes its end (it does once it has read our answer), or until the deadline.
void wait_for_hang_up(HANDLE pipe, Clock::time_point deadline) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  char buf[64];
  while (true) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING || !finish(pipe, ov, n, deadline)) return;
    } else if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) {
      return;
    }
    if (n == 0) return;
  }
}

class WinInstance final : public SingleInstance {
 public:
  WinInstance(UniqueHandle mutex, UniqueHandle pipe)
      : mutex_(std::move(mutex)), pipe_(std::move(pipe)), knock_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    listen();
  }
  ~WinInstance() override { release(); }

  // Windows has no descriptor to watch: the shell asks accept_handover when it looks for work.
  int fd() const override { return -1; }

  std::optional<Handover> accept_handover() override {
    if (!pipe_ || !connected()) return std::nullopt;
    std::optional<Handover> out;
    const auto deadline = Clock::now() + kReadBudget;
    ULONG pid = 0;
    std::string text;
    if (GetNamedPipeClientProcessId(pipe_.get(), &pid) && same_user(pid) && read_line(pipe_.get(), text, deadline)) {
      Json msg = parse_json(text);
      if (msg.is_object() && msg.contains("args") && msg["args"].is_array()) {
        Handover h;
        for (const auto& a : msg["args"]) {
          if (a.is_string()) h.args.push_back(a.get<std::string>());
        }
        if (msg.contains("cwd") && msg["cwd"].is_string()) h.cwd = msg["cwd"].get<std::string>();
        out = std::move(h);
        // Disconnecting discards what the peer has not read yet: wait for it to take the answer and hang up.
        if (write_all(pipe_.get(), "ok\n", deadline)) wait_for_hang_up(pipe_.get(), deadline);
      }
    }
    DisconnectNamedPipe(pipe_.get());
    listen();
    return out;
  }

  void release() override {
    if (pipe_) {
      CancelIoEx(pipe_.get(), &connect_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_.get(), &connect_, &ignored, TRUE);
      pipe_.reset();
    }
    if (mutex_) {
      ReleaseMutex(mutex_.get());
      mutex_.reset();
    }
  }

 private:
  // Starts waiting for the next launch to connect.
  void listen() {
    connect_ = OVERLAPPED{};
    connect_.hEvent = knock_.get();
    ResetEvent(knock_.get());
    pending_ = false;
    if (ConnectNamedPipe(pipe_.get(), &connect_)) {
      SetEvent(knock_.get());
    } else if (GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
      SetEvent(knock_.get());
    }
  }

  bool connected() {
    if (WaitForSingleObject(knock_.get(), 0) != WAIT_OBJECT_0) return false;
    if (pending_) {
      DWORD ignored = 0;
      pending_ = false;
      if (!GetOverlappedResult(pipe_.get(), &connect_, &ignored, FALSE)) {
        DisconnectNamedPipe(pipe_.get());
        listen();
        return false;
      }
    }
    return true;
  }

  UniqueHandle mutex_;
  UniqueHandle pipe_;
  UniqueHandle knock_;
  OVERLAPPED connect_{};
  bool pending_ = false;
};

// An access list that lets only this user open the pipe (no other user, not even an administrator).
struct OwnerOnly {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnerOnly() {
    if (descriptor) LocalFree(descriptor);
  }
  bool build() {
    std::wstring sddl = L"D:P(A;;GA;;;" + my_user() + L")";
    if (my_user().empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      return false;
    }
    attributes.lpSecurityDescriptor = descriptor;
    return true;
  }
};

// Hands our command line to the copy that holds the mutex. Fails only when that copy does not take it
// in time (still starting, busy or stopped), or when the pipe under its name is not this user's.
Status hand_over(const std::wstring& pipe_name, const Handover& mine) {
  Json msg{{"args", mine.args}, {"cwd", mine.cwd}};
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const auto deadline = Clock::now() + kHandoverBudget;
  std::string last_error;
  while (true) {
    // Identification level only: a pipe's server may never act as us.
    UniqueHandle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) {
      ULONG server = 0;
      if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !same_user(server)) {
        return fail("the hand-over pipe belongs to another user");
      }
      // Once connected, the copy will read this whenever its loop comes round: never send it twice.
      std::string ack;
      bool acked = write_all(pipe.get(), text, deadline) && read_line(pipe.get(), ack, deadline) && ack == "ok\n";
      if (acked) return ok_status();
      return fail("the running copy did not acknowledge the hand-over");
    }
    last_error = os_error("connect to the running copy");
    if (Clock::now() >= deadline) return fail(last_error);
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe_name.c_str(), 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

// On Windows the "runtime dir" names the instance's kernel objects: per user, per session.
std::string default_runtime_dir() { return std::string(identity::kIdentifier) + "-" + win::narrow(my_user()); }

Expected<InstanceClaim> claim_instance(const std::string& runtime_dir, const Handover& mine) {
  const std::wstring name = object_name(runtime_dir);
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + name;
  OwnerOnly owner_only;
  if (!owner_only.build()) return fail(os_error("describe this user's access"));

  UniqueHandle mutex(CreateMutexW(&owner_only.attributes, TRUE, (L"Local\\" + name).c_str()));
  if (!mutex) return fail(os_error("create instance mutex"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another copy holds the mutex: it runs, so this launch never starts a second one.
    mutex.reset();
    if (auto handed = hand_over(pipe_name, mine); !handed) return InstanceClaim{nullptr, false, handed.error()};
    return InstanceClaim{nullptr, true, {}};
  }

  // The first instance of the name or none: a pipe someone else created first is never served.
  UniqueHandle pipe(CreateNamedPipeW(pipe_name.c_str(),
                                     PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     4096, 4096, 0, &owner_only.attributes));
  if (pipe.get() == INVALID_HANDLE_VALUE) return fail(os_error("listen for later launches"));
  return InstanceClaim{std::make_unique<WinInstance>(std::move(mutex), std::move(pipe)), false, {}};
}

}  // namespace vocaro
