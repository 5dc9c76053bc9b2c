// The remembered sign-in on Windows: encrypted for the user with the Data Protection API, in one file.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/webview2/dpapi_secret_store.hpp"
#include "temp_dir.hpp"

namespace vocaro::webview2 {
namespace {

// Turns the store's callback into a return value. The callback writes to a local, so it has to run
// before store.read returns; if it has not run, the caller gets the error "not answered".
Expected<std::optional<std::string>> read(SecretStore& store) {
  Expected<std::optional<std::string>> out = fail("not answered");
  store.read([&out](Expected<std::optional<std::string>> r) { out = std::move(r); });
  return out;
}

// The same for writing, where no value means that the stored one is removed.
Status write(SecretStore& store, std::optional<std::string> value) {
  Status out = fail("not answered");
  store.write(std::move(value), [&out](Status s) { out = std::move(s); });
  return out;
}

TEST(DpapiSecretStore, KeepsTheSessionEncryptedAndGivesItBack) {
  test::TempDir tmp;
  const auto file = tmp.path() / "session.sealed";
  DpapiSecretStore store(file);
  auto nothing = read(store);
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  // A missing file is a success without a value, which keeps "never signed in" apart from a file
  // that can't be read.
  EXPECT_FALSE(nothing->has_value());

  const std::string session = R"({"sb-access-token":"eyJhbGciOi.refresh-me","user":"ü@example.com"})" +
                              std::string(40 * 1024, 'x');  // larger than the Credential Manager holds
  ASSERT_TRUE(write(store, session).ok());
  const std::string on_disk = test::read_file(file);
  // Looks in the raw bytes for a piece of the session that would be there if it were stored as
  // plain text.
  EXPECT_EQ(on_disk.find("refresh-me"), std::string::npos) << "the session is on disk in the clear";
  auto back = read(store);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->value_or(""), session);

  // Replaced whole, then removed; removing nothing succeeds.
  ASSERT_TRUE(write(store, "second").ok());
  EXPECT_EQ(read(store)->value_or(""), "second");
  ASSERT_TRUE(write(store, std::nullopt).ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(write(store, std::nullopt).ok());
  EXPECT_FALSE(read(store)->has_value());
}

TEST(DpapiSecretStore, ADamagedFileIsAnErrorNotASession) {
  test::TempDir tmp;
  const auto file = tmp.path() / "session.sealed";
  DpapiSecretStore store(file);
  ASSERT_TRUE(write(store, "session").ok());
  std::string sealed = test::read_file(file);
  // XOR with a value other than zero is certain to change the byte, while the file keeps its
  // length.
  sealed[sealed.size() / 2] ^= 0x5a;
  test::write_file(file, sealed);
  auto damaged = read(store);
  ASSERT_FALSE(damaged.ok());
  // Only the start of the message is fixed; the reason after it is left open.
  EXPECT_TRUE(damaged.error().starts_with("decrypt the stored secret: ")) << damaged.error();
}

}  // namespace
}  // namespace vocaro::webview2
