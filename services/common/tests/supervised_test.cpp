/*
 * Checks the reading of launch secrets from a stream and the comparison of launch keys. Each text
 * is put into a temporary file and read back through read_launch_secrets, which gives a map of
 * names to values or an error.
 */
#include "common/supervised.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vocaro::services {
namespace {

// The text as a readable stream, as the app's pipe is.
std::FILE* input(const std::string& text) {
  // The file is deleted by the system once closed. The rewind is needed because writing leaves the
  // position at the end, where a reader would find nothing.
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

TEST(LaunchSecrets, ReadsNameValueLinesUpToAnEmptyLine) {
  struct Case {
    const char* text;
    const char* key;      // nullptr: refused
    const char* speech;   // nullptr: absent
    const char* refusal;  // the error when refused
  };
  // The empty line is what completes the input: the same two secrets are accepted with it and
  // refused without it. Only key is required; speech may be absent.
  const Case cases[] = {
      {"key k1\nspeech s1\n\nlater lines stay unread\n", "k1", "s1", nullptr},
      {"key k1\n\n", "k1", nullptr, nullptr},
      {"speech s1\n\n", nullptr, nullptr, "launch secrets: no key"},
      {"key k1\nspeech s1\n", nullptr, nullptr,
       "launch secrets: the input ended before the empty line that closes them"},
      {"", nullptr, nullptr, "launch secrets: the input ended before the empty line that closes them"},
      // A malformed line is refused without repeating it: it may be a secret.
      {"keyk1-secret\n\n", nullptr, nullptr, "launch secrets: a line is not \"name value\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::FILE* in = input(c.text);
    auto secrets = read_launch_secrets(in);
    if (c.key) {
      ASSERT_TRUE(secrets) << secrets.error();
      EXPECT_EQ(secrets->at("key"), c.key);
      EXPECT_EQ(secrets->contains("speech"), c.speech != nullptr);
      if (c.speech) {
        EXPECT_EQ(secrets->at("speech"), c.speech);
      }
    } else {
      ASSERT_FALSE(secrets);
      EXPECT_EQ(secrets.error(), c.refusal);
    }
    std::fclose(in);
  }
}

TEST(LaunchSecrets, AKeyMatchesOnlyItselfAndAnEmptyOneNothing) {
  EXPECT_TRUE(launch_key_matches("abc123", "abc123"));
  // One wrong last character, a prefix, a longer text and an empty one.
  for (const char* other : {"abc124", "abc12", "abc1234", ""}) EXPECT_FALSE(launch_key_matches(other, "abc123"));
  // Two empty keys are equal but still do not match, so an unset key lets nobody in.
  EXPECT_FALSE(launch_key_matches("", ""));
}

}  // namespace
}  // namespace vocaro::services
