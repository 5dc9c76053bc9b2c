/*
 * Checks how UI files built into the executable are typed, compressed, looked up and served, and
 * how the page's content security policy is put together. Two tests build their own table over the
 * same generated entries, which the linked build output supplies through `embedded_assets()`. One
 * gives the table a fixed policy and compares the served bodies with the source files on disk; the
 * other gives it a function, to see when the policy is made. The policy text itself is tested
 * apart from the table, as strings built from configured addresses.
 */
#include "core/asset_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/asset_codec.hpp"
#include "core/csp.hpp"

namespace vocaro {
namespace {

// `rel` is appended as it stands, so it brings its own leading slash. A file that cannot be opened
// reads as an empty string and shows up as a body mismatch in the caller. Binary mode keeps fonts
// byte for byte.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(VOCARO_FIXTURE_DIST) + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ContentType, FollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},          {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"}, {"/fonts/Geist-Regular.woff2", "font/woff2"},
      {"/fonts/LICENSE.txt", "text/plain; charset=utf-8"},  {"/logo.svg", "image/svg+xml"},
      {"/fonts.d/noext", "application/octet-stream"},       {"/README", "application/octet-stream"},
  };
  // The dot in `/fonts.d/noext` belongs to a directory, so it must not count as an extension; such
  // a path gets the same fallback type as `/README`.
  for (const auto& c : cases) EXPECT_EQ(assets::content_type_for(c.path), c.type) << c.path;
}

TEST(Brotli, RoundTripsAndRejectsDamage) {
  std::string text(5000, 'v');
  // The length is given because the literal starts with a zero byte: without it the string would
  // end there and add nothing.
  text += std::string("\0\x01\xff", 3);
  std::string packed = assets::compress(text);
  EXPECT_LT(packed.size(), text.size() / 10);
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
  EXPECT_EQ(*assets::decompress(bytes, text.size()), text);
  // The second argument is the size the caller expects. One byte too few must fail, and so must
  // half the stream with the right size, instead of returning partial text.
  EXPECT_FALSE(assets::decompress(bytes, text.size() - 1).ok());
  EXPECT_FALSE(assets::decompress(bytes.first(bytes.size() / 2), text.size()).ok());
}

// The generator ran over fixtures/ui-dist at build time; this executable links its output.
TEST(EmbeddedTable, ServesEveryGeneratedEntryWithItsTypeAndThePolicyOnThePageOnly) {
  AssetTable table(embedded_assets(), "default-src 'self'");
  // Four entries answer the six paths below: `/` and the address with a query and fragment both
  // lead to `/index.html`.
  ASSERT_EQ(table.entries().size(), 4u);
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  } cases[] = {
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html?x=1#top", "/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "/assets/app.css", "text/css; charset=utf-8"},
      {"/fonts/geist.woff2", "/fonts/geist.woff2", "font/woff2"},
  };
  for (const auto& c : cases) {
    auto served = table.serve(c.path);
    EXPECT_EQ(served.status, 200) << c.path;
    EXPECT_EQ(served.body, fixture(c.file)) << c.path;
    EXPECT_EQ(served.content_type, c.type) << c.path;
    // Compares the file, not the requested path, so `/` must carry the policy too.
    EXPECT_EQ(served.content_security_policy.empty(), std::string_view(c.file) != "/index.html") << c.path;
  }
  // Lookup is exact: a directory, another letter case, a trailing slash or a lost leading slash
  // each miss.
  for (const char* missing : {"/missing.js", "/assets", "/ASSETS/app.js", "/assets/app.js/", "index.html"}) {
    EXPECT_EQ(table.serve(missing).status, 404) << missing;
  }
}

TEST(ContentSecurityPolicy, ListsDirectivesInOrderWithTheConfiguredAddresses) {
  // The backend's trailing slash is gone from the expected source, and the project's auth host
  // becomes a wildcard for both https and wss.
  std::string csp = content_security_policy({.backend_url = "https://api.vocaro.example/",
                                             .local_backend_origin = "",
                                             .auth_url = "https://abcdefgh.supabase.co",
                                             .stt_host = "api.deepgram.com",
                                             .asset_scheme = "vocaro-app"});
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: vocaro-app: http://vocaro-app.localhost; font-src 'self' data:; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'; "
            "connect-src 'self' ipc: http://ipc.localhost https://*.supabase.co wss://*.supabase.co "
            "https://api.deepgram.com wss://api.deepgram.com https://api.vocaro.example http://localhost:8080 "
            "ws://localhost:8080 http://127.0.0.1:8080 ws://127.0.0.1:8080 http://localhost:1420 ws://localhost:1420");
}

TEST(ContentSecurityPolicy, LocalOnlyAndLoopbackAuth) {
  std::string local = content_security_policy({.backend_url = "http://127.0.0.1:8080",
                                               .local_backend_origin = "",
                                               .auth_url = "",
                                               .stt_host = "api.deepgram.com",
                                               .asset_scheme = "vocaro-app"});
  EXPECT_EQ(local.find("supabase"), std::string::npos);
  // The configured backend follows the speech host, ahead of the fixed local addresses.
  EXPECT_NE(local.find("wss://api.deepgram.com http://127.0.0.1:8080 http://localhost:8080"), std::string::npos)
      << local;

  std::string loopback = content_security_policy({.backend_url = "http://127.0.0.1:8080",
                                                  .local_backend_origin = "",
                                                  .auth_url = "http://127.0.0.1:54321",
                                                  .stt_host = "api.deepgram.com",
                                                  .asset_scheme = "vocaro-app"});
  // A loopback auth server is listed by its own origin, with a ws twin.
  EXPECT_NE(loopback.find("http://127.0.0.1:54321 ws://127.0.0.1:54321"), std::string::npos) << loopback;
}

TEST(ContentSecurityPolicy, TheAppsOwnCoachExactlyAndNoFixedPort) {
  struct Case {
    const char* origin;
    const char* local_sources;  // what connect-src names after the speech host and before the dev server
  };
  const Case cases[] = {
      {"http://127.0.0.1:43817", "http://127.0.0.1:43817 ws://127.0.0.1:43817"},
      {"", ""},  // a coach that could not start: nothing local at all
  };
  for (const auto& c : cases) {
    std::string csp = content_security_policy({.backend_url = "",
                                               .local_backend_origin = c.origin,
                                               .auth_url = "",
                                               .stt_host = "api.deepgram.com",
                                               .asset_scheme = "vocaro-app"});
    // The extra space is added only when there are local sources. Matching from the speech host to
    // the policy's end makes any unexpected source between them fail.
    std::string expected = std::string("wss://api.deepgram.com ") + c.local_sources + (*c.local_sources ? " " : "") +
                           "http://localhost:1420 ws://localhost:1420";
    EXPECT_TRUE(csp.ends_with(expected)) << csp;
    EXPECT_EQ(csp.find(":8080"), std::string::npos) << csp;
  }
}

TEST(AssetTable, MakesThePagesPolicyWhenThePageIsServed) {
  int made = 0;
  // The counter numbers each policy made. The first page served gets 1, which shows that neither
  // building the table nor serving the script called the function; the second gets 2, so the
  // result is not kept between requests.
  AssetTable table(embedded_assets(),
                   [&made] { return "connect-src 'self' http://127.0.0.1:" + std::to_string(++made); });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(table.serve("/assets/app.js").content_security_policy, "");
  EXPECT_EQ(table.serve("/").content_security_policy, "connect-src 'self' http://127.0.0.1:1");
  EXPECT_EQ(table.serve("/index.html").content_security_policy, "connect-src 'self' http://127.0.0.1:2");
}

TEST(UrlOrigin, KeepsSchemeHostAndPort) {
  EXPECT_EQ(url_origin("https://api.example.com/v1/coach?x"), "https://api.example.com");
  // The scheme comes back in lower case; text that does not parse gives an empty origin.
  EXPECT_EQ(url_origin("HTTP://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(url_origin("not a url"), "");
}

}  // namespace
}  // namespace vocaro
