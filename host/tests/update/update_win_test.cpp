// The updater on Windows, under Wine: the manifest and the build fetched over WinHTTP from an https server
// whose certificate comes from a test CA (scripts/tests.d/windows.sh starts it), the signature checked by
// the same minisign code as on Linux, and the running executable replaced by moving it aside.

#include <gtest/gtest.h>
#include <sodium.h>
#include <windows.h>

#include <cstdlib>
#include <optional>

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

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string fixture(const char* name) { return read_file(fs::path(VOCARO_UPDATE_FIXTURES) / name); }

std::string base64_of(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// The https server's files, in a folder of this test's own.
class HttpsFiles {
 public:
  HttpsFiles() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(info->test_suite_name()) + "-" + info->name();
    fs::create_directories(fs::path(env("VOCARO_TEST_HTTPS_ROOT")) / dir_);
  }
  ~HttpsFiles() {
    std::error_code ec;
    fs::remove_all(fs::path(env("VOCARO_TEST_HTTPS_ROOT")) / dir_, ec);
  }
  void put(const std::string& name, std::string_view body) {
    write_file(fs::path(env("VOCARO_TEST_HTTPS_ROOT")) / dir_ / name, body);
  }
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
  for (std::size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>((i * 131) ^ (i >> 9));
  files.put("build.exe", build);
  files.redirect("relative", "build.exe");
  files.redirect("absolute", files.url("relative"));

  for (const char* name : {"build.exe", "relative", "absolute"}) {
    auto got = http_get(files.url(name));
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    EXPECT_TRUE(*got == build) << name << ": " << got->size() << " bytes";
  }
}

TEST_F(HttpsTest, RefusesAnythingButVerifiedHttps) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  files.put("manifest.json", "{}");
  files.put("big", std::string(2000, 'x'));
  files.redirect("to-http", "http://localhost:" + env("VOCARO_TEST_HTTPS_PORT") + files.path("manifest.json"));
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

TEST_F(HttpsTest, RefusesAServerTheSystemDoesNotTrust) {
  files.put("manifest.json", "{}");
  auto got = http_get(files.url("manifest.json"));  // the test CA is not trusted here
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("the server's certificate was not accepted"), std::string::npos) << got.error();
}

// A copy of a stub build started as the installed executable; it runs until its input closes.
class Running {
 public:
  explicit Running(const fs::path& exe) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &input_, &inherit, 0) || !CreatePipe(&output_, &child_out, &inherit, 0)) return;
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + exe.wstring() + L"\" wait";
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
    CloseHandle(child_in);
    CloseHandle(child_out);
  }
  ~Running() {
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
    while (ReadFile(output_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
      if (c != '\r') line += c;
    }
    return line;
  }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  void end() {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
  }
  void wait() {
    if (process_) WaitForSingleObject(process_, 60000);
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
};

// What a program prints when run once to its end.
std::string run_once(const fs::path& exe) {
  Running p(exe);
  std::string line = p.first_line();
  p.end();
  return line;
}

class WindowsUpdateTest : public HttpsTest {
 protected:
  test::TempDir tmp;
  fs::path target = tmp.path() / "vocaro.exe";
  fs::path old_copy = tmp.path() / "vocaro.exe.old";
  std::string old_build = fixture("old.exe");
  std::string new_build = fixture("new.exe");

  void SetUp() override {
    HttpsTest::SetUp();
    write_file(target, old_build);
  }

  std::string manifest(const std::string& signature) {
    return Json{{"version", "0.2.0"},
                {"notes", "Faster transcripts"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", {{"windows-x86_64", {{"url", files.url("vocaro-0.2.0.exe")}, {"signature", signature}}}}}}
        .dump();
  }

  // Serves the manifest and the build, checks, installs; answers the install's outcome.
  Status offer(const std::string& signature, const std::string& served, const char* key = "release.pub") {
    files.put("latest.json", manifest(signature));
    files.put("vocaro-0.2.0.exe", served);
    Updater updater({.manifest_url = files.url("latest.json"),
                     .public_key = base64_of(fixture(key)),
                     .current_version = "0.1.0",
                     .platform = "windows-x86_64",
                     .target = target,
                     .fetch = {}});
    auto found = updater.check();
    EXPECT_TRUE(found.ok()) << found.error();
    if (!found.ok() || !*found) return fail("no update found");
    EXPECT_EQ((*found)->version, "0.2.0");
    return updater.download_and_install(**found);
  }
};

TEST_F(WindowsUpdateTest, AVerifiedBuildReplacesTheRunningExecutableAndTheOldCopyGoesAtTheNextStart) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  Running running(target);
  ASSERT_EQ(running.first_line(), "old build");

  auto installed = offer(base64_of(fixture("new.exe.minisig")), new_build);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(read_file(target) == new_build);
  EXPECT_TRUE(read_file(old_copy) == old_build);
  EXPECT_FALSE(fs::exists(tmp.path() / "vocaro.exe.update"));
  EXPECT_TRUE(running.running()) << "the running copy goes on until it restarts";
  EXPECT_EQ(run_once(target), "new build") << "the next start runs the new build";

  // While the old build still runs, its file cannot go.
  auto early = remove_previous_version(target, std::chrono::milliseconds(0));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().rfind("couldn't remove the previous version ", 0), 0u) << early.error();
  EXPECT_TRUE(fs::exists(old_copy));

  // A restart: the old build is still ending when the new one starts and cleans up.
  running.end();
  auto removed = remove_previous_version(target, std::chrono::seconds(60));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_TRUE(remove_previous_version(target, std::chrono::milliseconds(0)).ok()) << "nothing left is success";
}

TEST_F(WindowsUpdateTest, AnythingUnverifiedIsRefusedAndTheRunningCopyIsUntouched) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  Running running(target);
  ASSERT_EQ(running.first_line(), "old build");

  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    const char* error;
  } cases[] = {
      {"tampered build", fixture("new.exe.minisig"), new_build + "!",
       "update rejected: signature does not match the file"},
      {"signed with another key", fixture("new.exe.other.minisig"), new_build,
       "update rejected: signature was made with another key"},
      {"signature of another file", fixture("old.exe.minisig"), new_build,
       "update rejected: signature does not match the file"},
      {"unsigned", "", new_build, "update rejected: the update is not signed"},
  };
  for (const auto& c : cases) {
    auto installed = offer(c.signature, c.served);
    ASSERT_FALSE(installed.ok()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_TRUE(read_file(target) == old_build) << c.name;
    for (const char* left : {"vocaro.exe.old", "vocaro.exe.update"}) {
      EXPECT_FALSE(fs::exists(tmp.path() / left)) << c.name << ": " << left;
    }
    EXPECT_TRUE(running.running()) << c.name;
  }
  EXPECT_EQ(run_once(target), "old build");
}

TEST_F(WindowsUpdateTest, AnEarlierVersionStillRunningBlocksTheInstallWithoutHarm) {
  TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  // The version two updates back still runs from the .old copy (its process never ended).
  write_file(old_copy, old_build);
  Running stuck(old_copy);
  ASSERT_EQ(stuck.first_line(), "old build");

  auto installed = offer(fixture("new.exe.minisig"), new_build);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().rfind("couldn't install the update: couldn't remove the previous version ", 0), 0u)
      << installed.error();
  EXPECT_TRUE(read_file(target) == old_build);
  EXPECT_FALSE(fs::exists(tmp.path() / "vocaro.exe.update"));
  EXPECT_EQ(run_once(target), "old build");

  stuck.end();
  stuck.wait();
  installed = offer(fixture("new.exe.minisig"), new_build);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(run_once(target), "new build");
}

}  // namespace
}  // namespace vocaro::update
