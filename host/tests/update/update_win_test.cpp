// The updater on Windows, under Wine: the manifest and the installer fetched over WinHTTP from an https
// server whose certificate comes from a test CA (scripts/tests.d/windows.sh starts it), the signature
// checked by the same minisign code as on Linux on the file kept on the disk, and the real installer
// (vocaro.nsi, packing a stub build as vocaro.exe) run in passive mode at the restart.

#include <gtest/gtest.h>
#include <sodium.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "shell/update/http_fetch.hpp"
#include "shell/update/install.hpp"
#include "shell/update/updater.hpp"
#include "temp_dir.hpp"
#include "trusted_test_ca.hpp"

namespace vocaro::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TrustedTestCa;
using test::write_file;

// An unset variable reads as an empty string, since a std::string must not be built from a null
// pointer. Callers therefore test for a missing setting with empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The result is the file's exact bytes. A file that cannot be opened gives an empty string, so a
// missing fixture shows up later as a failed signature or comparison and not as an error here.
std::string fixture(const char* name) { return read_file(fs::path(VOCARO_UPDATE_FIXTURES) / name); }

std::string base64_of(const std::string& text) {
  // The length libsodium reports includes a closing NUL: 3 bytes of text ask for 5, of which 4 are
  // Base64.
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Cuts the string at that NUL, which would otherwise stay inside it and end up in the updater's
  // public key.
  out.resize(out.find('\0'));
  return out;
}

// The https server's files, in a folder of this test's own.
class HttpsFiles {
 public:
  // The folder is named after the running test, such as
  // "HttpsTest-RefusesAnythingButVerifiedHttps", so tests sharing the server's root do not see
  // each other's files. An object can only be made while a test is current, because
  // current_test_info() is null otherwise; as a fixture member it meets that.
  HttpsFiles() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(info->test_suite_name()) + "-" + info->name();
    fs::create_directories(fs::path(env("VOCARO_TEST_HTTPS_ROOT")) / dir_);
  }
  ~HttpsFiles() {
    // With an error code remove_all reports failure instead of throwing, and an exception leaving
    // a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(fs::path(env("VOCARO_TEST_HTTPS_ROOT")) / dir_, ec);
  }
  void put(const std::string& name, std::string_view body) {
    write_file(fs::path(env("VOCARO_TEST_HTTPS_ROOT")) / dir_ / name, body);
  }
  // The target goes into a file beside the name, "loop.location" for "loop", and the server
  // answers requests for the name with a redirect there. The location may be relative or a full
  // URL.
  void redirect(const std::string& name, std::string_view location) { put(name + ".location", location); }
  std::string path(const std::string& name) const { return "/" + dir_ + "/" + name; }
  std::string url(const std::string& name, const std::string& host = "localhost") const {
    return "https://" + host + ":" + env("VOCARO_TEST_HTTPS_PORT") + path(name);
  }

 private:
  std::string dir_;
};

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test's body from running, so a missing server is reported
    // once, with its reason, and not as a string of fetch errors.
    ASSERT_FALSE(env("VOCARO_TEST_HTTPS_PORT").empty())
        << "the https test server is started by scripts/tests.d/windows.sh";
  }
  HttpsFiles files;
};

TEST_F(HttpsTest, FetchesOverHttpsFollowingRedirectsThatStayOnHttps) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  // Large and binary, to catch a short or text-mode read.
  std::string build(3 * 1024 * 1024 + 17, '\0');
  // The product runs through all 256 byte values in every 256 bytes, line ends and NUL among them,
  // and the shift changes the pattern every 512 bytes, so a lost or repeated block shows. The odd
  // 17 bytes at the end make the last read a partial one.
  for (std::size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>((i * 131) ^ (i >> 9));
  files.put("build.exe", build);
  files.redirect("relative", "build.exe");
  // This makes a chain of two hops: "absolute" leads to "relative" by a full URL, and that leads
  // to "build.exe" by a relative one.
  files.redirect("absolute", files.url("relative"));

  for (const char* name : {"build.exe", "relative", "absolute"}) {
    auto got = http_get(files.url(name));
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 3 MB strings on a mismatch.
    EXPECT_TRUE(*got == build) << name << ": " << got->size() << " bytes";
  }
}

TEST_F(HttpsTest, RefusesAnythingButVerifiedHttps) {
  // With the CA trusted, the certificate case can fail only over the host name, and the other
  // cases cannot be refused for want of trust.
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  files.put("manifest.json", "{}");
  files.put("big", std::string(2000, 'x'));
  // Plain http to a TLS port would fail in any case. The exact error expected below shows that the
  // scheme is what gets refused.
  files.redirect("to-http", "http://localhost:" + env("VOCARO_TEST_HTTPS_PORT") + files.path("manifest.json"));
  // The location is relative and names itself, so only the fetch's own limit on redirects can end
  // it.
  files.redirect("loop", "loop");
  const std::string port = env("VOCARO_TEST_HTTPS_PORT");

  struct Case {
    std::string name;
    std::string url;
    std::string error;  // the whole text, or a part of it when `partial`
    bool partial = false;
    FetchLimits limits{};
  } cases[] = {
      {"plain http, even on loopback", "http://localhost:" + port + files.path("manifest.json"),
       "updates are only fetched over https"},
      {"another scheme", "ftp://localhost:" + port + files.path("manifest.json"),
       "updates are only fetched over https"},
      {"a redirect off https", files.url("to-http"), "updates are only fetched over https"},
      {"a certificate for another name", files.url("manifest.json", "127.0.0.1"),
       "the server's certificate was not accepted", true},
      {"a missing file", files.url("absent"), "server answered 404"},
      {"endless redirects", files.url("loop"), "too many redirects"},
      {"more than the limit", files.url("big"), "the answer is larger than the limit of 1000 bytes", false,
       FetchLimits{.max_bytes = 1000}},
  };
  // A fetch that succeeds where it should not ends the test at once, since there is no error text
  // to compare.
  for (const auto& c : cases) {
    auto got = http_get(c.url, c.limits);
    ASSERT_FALSE(got.ok()) << c.name;
    if (c.partial) {
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

// Differs from the fetches that succeed only in having no TrustedTestCa. It depends on that
// class's destructor having taken the CA out of the store again after earlier tests.
TEST_F(HttpsTest, RefusesAServerTheSystemDoesNotTrust) {
  files.put("manifest.json", "{}");
  auto got = http_get(files.url("manifest.json"));  // the test CA is not trusted here
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("the server's certificate was not accepted"), std::string::npos) << got.error();
}

// A copy of a stub build standing in for the running app; it runs until its input closes.
class Running {
 public:
  explicit Running(const fs::path& exe) {
    // Marks both pipes inheritable, as the child can use its ends only if CreateProcessW passes
    // them on.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &input_, &inherit, 0) || !CreatePipe(&output_, &child_out, &inherit, 0)) return;
    // The parent's ends must not be inherited. If the child held a copy of the write end of its
    // own input, closing input_ here would never give it end of file and it would run on.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The quotes keep a path with spaces in one piece. CreateProcessW may write to the command
    // line, so it gets the string's own buffer and not a constant.
    std::wstring cmd = L"\"" + exe.wstring() + L"\" wait";
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
    // The child has its own copies by now. If this process kept child_out open, a read in
    // first_line() would block instead of failing when the child ends without a line.
    CloseHandle(child_in);
    CloseHandle(child_out);
  }
  ~Running() {
    // Input is closed before waiting because the stub leaves only at end of file; the other way
    // round, wait() would sit out its full minute.
    end();
    wait();
    for (HANDLE h : {output_, process_}) {
      if (h) CloseHandle(h);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Blocks until the program has said which build it is.
  std::string first_line() {
    std::string line;
    char c = 0;
    DWORD n = 0;
    // Reads one byte at a time so that nothing after the newline is taken from the pipe. A closed
    // pipe makes ReadFile fail and ends the loop, so a child that never started gives an empty
    // line.
    while (ReadFile(output_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
      // The stub prints through a text-mode stream, which on Windows ends lines with CR LF.
      if (c != '\r') line += c;
    }
    return line;
  }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  std::uint32_t id() const { return process_ ? GetProcessId(process_) : 0; }
  void end() {
    if (input_) CloseHandle(input_);
    // Cleared so that the destructor's call, after a test has already ended the program, does not
    // close the handle twice.
    input_ = nullptr;
  }
  void wait() {
    // Limited to 60 seconds so that a stuck child cannot hang the test run.
    if (process_) WaitForSingleObject(process_, 60000);
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
};

// Polls `done` until it holds or `limit` passes: the installer runs in processes of its own.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  // A steady clock, so a change of the system time neither cuts the wait short nor stretches it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it is tried at least once however short the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A string value under HKEY_CURRENT_USER, or nullopt when absent.
std::optional<std::wstring> user_registry_text(const std::wstring& key, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof(data);
  // Size goes in as bytes, not characters. A value of another type or one too long for the buffer
  // also gives nullopt, and a null name reads the key's default value.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // RegGetValueW makes sure a string it returns ends in NUL, so the buffer can be read up to
  // there.
  return std::wstring(data);
}

// The per-user entry in Windows' list of installed programs. Its DisplayVersion serves below as
// the sign that an install or an uninstall has happened.
const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ai.nimbrel.vocaro";
// The command Windows runs for a vocaro: link, held in the key's default value.
const std::wstring kSchemeCommand = L"Software\\Classes\\vocaro\\shell\\open\\command";

std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  // A folder that does not exist sets the error code and counts as 0, so callers need not tell a
  // missing folder from an empty one.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// The passive install runs a real installer window: scripts/tests.d/windows.sh runs these in a fresh Wine
// prefix with a display of their own.
class PassiveInstallTest : public HttpsTest {
 protected:
  // Declared before `started`, whose initialiser uses its path, and destroyed after the updater,
  // whose target lies in this folder.
  test::TempDir tmp;
  fs::path started = tmp.path() / "started.txt";  // the installed stub writes here when started
  fs::path install_dir = fs::path(env("LOCALAPPDATA")) / "Programs" / "Vocaro";
  std::string setup = fixture("Vocaro-Setup-0.2.0.exe");
  std::unique_ptr<Updater> updater;

  void SetUp() override {
    HttpsTest::SetUp();
    ASSERT_FALSE(env("LOCALAPPDATA").empty());
    // An install left from before would make the checks that nothing was installed fail, which is
    // why the test that does install also uninstalls at its end.
    ASSERT_FALSE(fs::exists(install_dir)) << "these tests need a prefix where Vocaro was never installed";
  }
  // From here on, a stub build that starts (the app started again) notes it in `started`.
  void note_starts() { SetEnvironmentVariableW(L"VOCARO_STUB_STARTED", started.wstring().c_str()); }
  // The variable belongs to the whole process and passes to the programs it starts, so it is
  // removed before the next test.
  void TearDown() override { SetEnvironmentVariableW(L"VOCARO_STUB_STARTED", nullptr); }

  // Serves a manifest offering the installer at `url` with `signature`, checks and downloads.
  Status offer(const std::string& url, const std::string& signature, const std::string& served,
               const char* key = "release.pub") {
    // The manifest also lists a Linux build, so the updater has to pick the entry for its own
    // platform.
    files.put("latest.json",
              Json{{"version", "0.2.0"},
                   {"notes", "Faster transcripts"},
                   {"pub_date", "2026-12-01T00:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64", {{"url", "https://downloads.example/vocaro-0.2.0"}, {"signature", "x"}}},
                     {"windows-x86_64", {{"url", url}, {"signature", signature}}}}}}
                  .dump());
    // Served even when `url` points elsewhere, as in the plain http case, so that a refusal cannot
    // be put down to a missing file.
    files.put("Vocaro-Setup-0.2.0.exe", served);
    // A new updater for each offer, with nothing left over from the last one. It is kept in the
    // fixture because start_installer() is called on the same object afterwards.
    updater = std::make_unique<Updater>(UpdaterConfig{.manifest_url = files.url("latest.json"),
                                                      .public_key = base64_of(fixture(key)),
                                                      .current_version = "0.1.0",
                                                      .platform = "windows-x86_64",
                                                      .target = tmp.path() / "vocaro.exe",
                                                      .fetch = {}});
    auto found = updater->check();
    EXPECT_TRUE(found.ok()) << found.error();
    // check() succeeds with an empty optional when there is nothing newer. Both outcomes become a
    // failed Status here, since ASSERT macros cannot be used in a function that returns a value.
    if (!found.ok() || !*found) return fail("no update found");
    EXPECT_EQ((*found)->version, "0.2.0");
    return updater->download_and_install(**found);
  }
};

TEST_F(PassiveInstallTest, NothingUnverifiedIsKeptOrRun) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  // Set before the first offer, so a start during any of the cases would leave the file checked at
  // the end.
  note_starts();
  const std::string port = env("VOCARO_TEST_HTTPS_PORT");
  struct Case {
    const char* name;
    std::string url;
    std::string signature;
    std::string served;
    const char* key;
    const char* error;
  } cases[] = {
      {"tampered installer", files.url("Vocaro-Setup-0.2.0.exe"), fixture("Vocaro-Setup-0.2.0.exe.minisig"),
       setup + "!", "release.pub", "update rejected: signature does not match the file"},
      {"signature of another file", files.url("Vocaro-Setup-0.2.0.exe"), fixture("new.exe.minisig"), setup,
       "release.pub", "update rejected: signature does not match the file"},
      {"signed with another key", files.url("Vocaro-Setup-0.2.0.exe"), fixture("Vocaro-Setup-0.2.0.exe.minisig"), setup,
       "other.pub", "update rejected: signature was made with another key"},
      {"unsigned", files.url("Vocaro-Setup-0.2.0.exe"), "", setup, "release.pub",
       "update rejected: the update is not signed"},
      {"over plain http", "http://localhost:" + port + files.path("Vocaro-Setup-0.2.0.exe"),
       fixture("Vocaro-Setup-0.2.0.exe.minisig"), setup, "release.pub", "updates are only fetched over https"},
  };
  for (const auto& c : cases) {
    auto installed = offer(c.url, c.signature, c.served, c.key);
    ASSERT_FALSE(installed.ok()) << c.name;
    // The exact text matters: a case that failed for some other reason, such as a 404, would leave
    // nothing installed either and would prove nothing about the signature.
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_EQ(files_in(staged_installer_folder()), 0u) << c.name << ": the download is deleted";
    EXPECT_FALSE(updater->start_installer()) << c.name << ": there is nothing to run";
  }
  EXPECT_FALSE(fs::exists(install_dir)) << "nothing was installed";
  EXPECT_FALSE(fs::exists(started)) << "nothing was started";
}

TEST_F(PassiveInstallTest, AVerifiedInstallerRunsAtTheRestartAndStartsTheNewVersion) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  // The running app, which the installer waits for.
  const fs::path app = tmp.path() / "running.exe";
  write_file(app, fixture("old.exe"));
  Running running(app);
  // Waiting for the line makes sure the old build is really up, with a process id to pass on,
  // before the update begins.
  ASSERT_EQ(running.first_line(), "old build");
  // Set only after the old build was started. A process gets its environment when it is created,
  // so the old build cannot write to the file and the first line in it must come from the new one.
  note_starts();

  auto staged = offer(files.url("Vocaro-Setup-0.2.0.exe"), fixture("Vocaro-Setup-0.2.0.exe.minisig"), setup);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(files_in(staged_installer_folder()), 1u) << "the installer waits, verified, for the restart";
  EXPECT_FALSE(fs::exists(install_dir)) << "nothing runs before the restart";

  // The restart: the installer starts; the app ends, as the shell does once the installer is on its way.
  ASSERT_TRUE(updater->start_installer(running.id()));
  EXPECT_FALSE(updater->start_installer()) << "it runs once";
  // Closing its input lets the old build exit, which is what the installer is waiting for through
  // the id it was given.
  running.end();
  ASSERT_TRUE(eventually([&] { return !read_file(started).empty(); })) << "the installer started the app again";
  // The full text shows both that the new build was started and that the old one wrote nothing.
  EXPECT_EQ(read_file(started), "new build started\n");

  EXPECT_TRUE(read_file(install_dir / "vocaro.exe") == fixture("new.exe"));
  EXPECT_TRUE(fs::exists(install_dir / "uninstall.exe"));
  const std::wstring exe = (install_dir / "vocaro.exe").wstring();
  // The default value must be the quoted path followed by "%1" in quotes, so that a path with
  // spaces and the link itself each arrive as one argument.
  EXPECT_EQ(user_registry_text(kSchemeCommand, nullptr), L"\"" + exe + L"\" \"%1\"");
  EXPECT_EQ(user_registry_text(kUninstallKey, L"DisplayVersion"), L"0.2.0");

  // The next start removes the installer once it has ended.
  ASSERT_TRUE(eventually([] {
    // Called again on each poll because Windows does not delete the file of a running program, and
    // the installer may still be running when the app it started has written its note.
    remove_finished_installers();
    return !fs::exists(staged_installer_folder());
  }));

  // Leave the prefix as it was.
  PROCESS_INFORMATION process{};
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // /S is the NSIS switch for a silent run, without windows or questions.
  std::wstring uninstall = L"\"" + (install_dir / "uninstall.exe").wstring() + L"\" /S";
  ASSERT_TRUE(
      CreateProcessW(nullptr, uninstall.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Polls the registry and does not wait for the process, because an NSIS uninstaller normally
  // carries on from a temporary copy of itself and the first process ends early.
  EXPECT_TRUE(eventually([] { return !user_registry_text(kUninstallKey, L"DisplayVersion"); }));
}

}  // namespace
}  // namespace vocaro::update
