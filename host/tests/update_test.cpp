/*
 * Runs the updater against a loopback HTTP server with real signatures, which the minisign command
 * line program makes during the test, so that program must be installed. The fixture holds the
 * keys, the old executable and the new artefact; its offer() serves a manifest and a file, calls
 * check() and hands what was found to download_and_install(), after which the install tests look
 * at the target on disk. Separate tests cover broken feeds, redirects, the order of versions and
 * the forms of the public key. The last one drives an updater through the bridge's commands, where
 * a check has to come before an install.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "loopback_http.hpp"
#include "shell/update/minisign.hpp"
#include "shell/update/updater.hpp"
#include "temp_dir.hpp"

namespace vocaro::update {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return test::read_file(p); }
void spit(const fs::path& p, std::string_view text) { test::write_file(p, text); }

std::string base64_of(const std::string& text) {
  // The size counts a closing NUL, which the resize below cuts off again: 9 bytes of text ask for
  // 13, and 12 characters remain.
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// A minisign key pair made with Debian's minisign for this test run.
struct KeyPair {
  fs::path pub, sec;
};

KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes a key without a password, so nothing waits for input. The paths stand in single
  // quotes for the shell and must not contain one themselves.
  std::string cmd = "minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' >/dev/null";
  // A missing minisign program shows up here. EXPECT is used because ASSERT needs a function
  // returning void, and this one also runs as a member's initialiser.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return k;
}

std::string sign(const KeyPair& k, const fs::path& file, bool legacy, const std::string& comment = "vocaro 0.2.0") {
  // With -l minisign signs the file itself, otherwise a hash of it. The text after -t is the
  // trusted comment, which has a signature of its own. The output name depends on the file alone,
  // so signing the same file again replaces its earlier .minisig.
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + k.sec.string() + "' -m '" +
                    file.string() + "' -x '" + file.string() + ".minisig' -t '" + comment + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return slurp(file.string() + ".minisig");
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Must stay ahead of the keys and paths below, whose initialisers use its path.
  test::TempDir tmp;
  test::LoopbackHttp server;
  KeyPair keys = make_keys(tmp.path(), "release");
  fs::path target = tmp.path() / "vocaro";
  fs::path artefact = tmp.path() / "vocaro-0.2.0";

  void SetUp() override {
    spit(target, "old build");
    // The literal is split because "\x7fE" would be read as one longer hex escape. The length is
    // given as 14: ten characters up to the space, the escaped byte and the three letters.
    spit(artefact, std::string("new build \x7f"
                               "ELF",
                               14));
  }

  std::string manifest(const std::string& signature, const std::string& version = "0.2.0") {
    // The JSON library escapes line breaks, so a signature file of several lines can be passed in
    // as it is.
    return Json{{"version", version},
                {"notes", "Faster transcripts"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server.url("/vocaro-0.2.0")}, {"signature", signature}}}}}}
        .dump();
  }

  UpdaterConfig config(const std::string& public_key_file_text) {
    return {.manifest_url = server.url("/updates/latest.json"),
            .public_key = base64_of(public_key_file_text),
            .current_version = "0.1.0",
            .platform = "linux-x86_64",
            .target = target,
            .fetch = {}};
  }
  Updater updater(const std::string& public_key_file_text) { return Updater(config(public_key_file_text)); }

  // Serves the manifest and artefact, checks, installs; answers the install's outcome.
  Status offer(const std::string& signature, const std::string& served_artefact) {
    server.put("/updates/latest.json", manifest(signature));
    server.put("/vocaro-0.2.0", served_artefact);
    // A new updater each time, so no case depends on what an earlier one found.
    auto u = updater(slurp(keys.pub));
    auto found = u.check();
    EXPECT_TRUE(found.ok()) << found.error();
    // An empty optional means nothing newer was found. It is turned into a failure so that the
    // dereference below is valid.
    if (!found.ok() || !*found) return fail("no update found");
    EXPECT_EQ((*found)->version, "0.2.0");
    return u.download_and_install(**found);
  }
};

TEST_F(UpdaterTest, VerifiedUpdatesReplaceTheExecutable) {
  for (bool legacy : {false, true}) {
    // Put back on each round, or the second could pass on the file the first one installed.
    spit(target, "old build");
    std::string sig = sign(keys, artefact, legacy);
    EXPECT_EQ(sig.find("\n") != std::string::npos, true);
    // The manifest may carry the signature file as text or as base64 of it.
    auto installed = offer(legacy ? sig : base64_of(sig), slurp(artefact));
    ASSERT_TRUE(installed.ok()) << (legacy ? "legacy: " : "prehashed: ") << installed.error();
    EXPECT_EQ(slurp(target), slurp(artefact));
    // The fixture writes the target as a plain file without the execute bit, so the bit must come
    // from the install.
    EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_FALSE(fs::exists(target.string() + ".update"));
  }
}

TEST_F(UpdaterTest, AnythingUnverifiedIsRefusedAndNothingIsReplaced) {
  std::string good = sign(keys, artefact, false);
  KeyPair other = make_keys(tmp.path(), "other");
  fs::path copy = tmp.path() / "copy";
  spit(copy, slurp(artefact));
  // Signs a copy with the same bytes, so only the key differs from the good signature, and the
  // artefact's own .minisig is not overwritten.
  std::string by_other_key = sign(other, copy, false);
  std::string tampered_comment = good;
  // Swaps 12 characters for 12 in the trusted comment. The file's signature still matches, so only
  // the check of the comment can refuse it.
  tampered_comment.replace(tampered_comment.find("vocaro 0.2.0"), 12, "vocaro 9.9.9");

  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    const char* error;
  } cases[] = {
      {"tampered file", good, slurp(artefact) + "!", "update rejected: signature does not match the file"},
      {"tampered trusted comment", tampered_comment, slurp(artefact),
       "update rejected: trusted comment does not match its signature"},
      {"other key", by_other_key, slurp(artefact), "update rejected: signature was made with another key"},
      {"unsigned", "", slurp(artefact), "update rejected: the update is not signed"},
      {"garbage signature", "not a signature", slurp(artefact),
       "update rejected: signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto installed = offer(c.signature, c.served);
    ASSERT_FALSE(installed.ok()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    // The target is not rewritten between cases, so each one also confirms that those before it
    // left the old build alone.
    EXPECT_EQ(slurp(target), "old build") << c.name;
    EXPECT_FALSE(fs::exists(target.string() + ".update")) << c.name;
  }
}

TEST_F(UpdaterTest, CheckFindsNothingNewerAndReportsBrokenFeeds) {
  // The feed offers the version already running, which is a successful check with an empty result
  // and not an error. The missing signature does not matter at this stage.
  server.put("/updates/latest.json", manifest("", "0.1.0"));
  auto same = updater(slurp(keys.pub)).check();
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_FALSE(*same);

  server.put("/updates/latest.json", "<html>");
  EXPECT_EQ(updater(slurp(keys.pub)).check().error(), "update manifest is not a JSON object");

  // Optional texts of another type are left empty: reading them must not throw on the check's thread.
  Json odd = Json::parse(manifest("sig"));
  odd["notes"] = 5;
  odd["pub_date"] = nullptr;
  // An array stands where a text belongs. The update is still found with an empty signature, and
  // the test of unsigned updates shows that installing such a one is refused.
  odd["platforms"]["linux-x86_64"]["signature"] = Json::array();
  server.put("/updates/latest.json", odd.dump());
  auto found = updater(slurp(keys.pub)).check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->notes, "");
  EXPECT_EQ((*found)->signature, "");

  Updater missing({.manifest_url = server.url("/nothing-here"),
                   .public_key = "",
                   .current_version = "0.1.0",
                   .platform = "linux-x86_64",
                   .target = target,
                   .fetch = {}});
  EXPECT_EQ(missing.check().error(), "couldn't fetch the update manifest: server answered 404");

  Updater off({.manifest_url = "",
               .public_key = "",
               .current_version = "0.1.0",
               .platform = "linux-x86_64",
               .target = target,
               .fetch = {}});
  EXPECT_EQ(off.check().error(), "updates are not configured in this build");

  // The other feeds here are plain http as well, but on the loopback server. This one names
  // another host, and that is what gets it refused.
  Updater plain({.manifest_url = "http://updates.vocaro.example/updates/latest.json",
                 .public_key = "",
                 .current_version = "0.1.0",
                 .platform = "linux-x86_64",
                 .target = target,
                 .fetch = {}});
  EXPECT_EQ(plain.check().error(), "updates are only fetched over https");
}

TEST_F(UpdaterTest, RedirectsAreFollowed) {
  // The feed's own address answers 302 with only a path as the location, so the updater must
  // resolve it against the server it asked.
  server.put("/updates/latest.json", "", 302, "/real.json");
  server.put("/real.json", manifest(""));
  auto found = updater(slurp(keys.pub)).check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->notes, "Faster transcripts");
}

TEST(VersionOrder, FollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    // The exact result expected for a against b: 1 when a is newer, -1 when it is older and 0 when
    // they rank the same.
    int order;
  } cases[] = {
      {"0.1.0", "0.1.0", 0},
      {"0.2.0", "0.1.0", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v1.2.3", "1.2.3", 0},
      {"1.0.0-beta.2", "1.0.0", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0", "1.0.0", 0},
  };
  // Numbers compare as numbers, also in pre-releases: 0.10.0 is above 0.9.9 and beta.11 above
  // beta.2, where comparing text would say the opposite. A leading v, build details after + and a
  // missing last part make no difference.
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped pair must give the opposite sign, which catches a comparison that looks at one
    // side only.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(PublicKey, AcceptsTheSettingFormsAndRejectsOthers) {
  test::TempDir tmp;
  KeyPair k = make_keys(tmp.path(), "k");
  std::string file = slurp(k.pub);
  // A key file is a comment line followed by the key. This drops the first line, and the next
  // statement cuts the key off at its line end.
  std::string line = file.substr(file.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  // Base64 makes 4 characters of every 3 bytes, so 152 characters are 38 groups, a key file of 112
  // to 114 bytes.
  EXPECT_EQ(base64_of(file).size(), 152u);
  for (const std::string& form : {base64_of(file), file, line}) EXPECT_TRUE(minisign::parse_public_key(form).ok());
  EXPECT_FALSE(minisign::parse_public_key("").ok());
  // Well-formed Base64, but only two bytes long, far too short for a key.
  EXPECT_FALSE(minisign::parse_public_key("RWQ=").ok());
}

}  // namespace
}  // namespace vocaro::update

namespace vocaro::update {
namespace {

TEST_F(UpdaterTest, CommandsInstallOnlyWhatCheckFound) {
  std::string sig = sign(keys, artefact, false);
  server.put("/updates/latest.json", manifest(sig));
  server.put("/vocaro-0.2.0", slurp(artefact));
  auto shared = std::make_shared<Updater>(config(slurp(keys.pub)));
  Bridge bridge;
  // The function passed in runs each job at once on the calling thread, in place of an event loop
  // that this test does not have.
  register_update_commands(bridge, shared, [](std::function<void()> fn) { fn(); });

  auto invoke = [&](const char* name) {
    std::promise<CommandResult> settled;
    bridge.invoke(name, Json(), [&](CommandResult r) { settled.set_value(std::move(r)); });
    // Blocks until the command answers, whichever thread that happens on. This also keeps
    // `settled` alive for the callback, which holds it by reference.
    return settled.get_future().get();
  };
  // Asked before any check, the command has no update to work on and must say so without fetching
  // anything to install.
  EXPECT_EQ(invoke("update_download_and_install").error(), "no update to install: check for one first");
  auto checked = invoke("update_check");
  ASSERT_TRUE(checked.ok()) << checked.error();
  // The whole answer is compared: the manifest's pub_date appears as date, and neither the URL nor
  // the signature is passed to the caller.
  EXPECT_EQ(checked->text, R"({"version":"0.2.0","notes":"Faster transcripts","date":"2026-12-01T00:00:00Z"})");
  auto installed = invoke("update_download_and_install");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(slurp(target), slurp(artefact));
}

}  // namespace
}  // namespace vocaro::update
