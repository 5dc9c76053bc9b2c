/*
 * Decides which URLs the updater may fetch and follows redirects itself, leaving each single
 * exchange to detail::fetch_once. parse_target holds the URL rules and splits a URL into what the
 * transport needs; check_update_url runs the same parse and keeps only the verdict.
 */
#include "shell/update/http_fetch.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "shell/update/http_transport.hpp"

namespace vocaro::update {
namespace {

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

Expected<detail::Target> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("not a URL: " + std::string(url));
  const auto& u = *parsed;
  detail::Target t;
  std::string scheme(u.scheme());
  if (scheme == "https") {
    t.tls = true;
  } else if (scheme != "http" || !detail::kLoopbackHttpAllowed) {
    return fail("updates are only fetched over https");
  }
  t.host = std::string(u.encoded_host());
  if (t.host.empty()) return fail("update URL has no host");
  if (!t.tls && !is_loopback_host(t.host)) return fail("updates are only fetched over https");
  t.port = u.has_port() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.path = std::string(u.encoded_resource());
  if (t.path.empty() || t.path[0] != '/') t.path = "/" + t.path;
  // The transport takes a bare address, so [::1] becomes ::1.
  if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

// Redirects may be relative to the URL that answered.
std::string resolve_location(std::string_view base, const std::string& location) {
  auto base_url = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!base_url || !ref) return location;
  boost::urls::url out;
  if (boost::urls::resolve(*base_url, *ref, out)) return std::string(out.buffer());
  return location;
}

}  // namespace

Status check_update_url(std::string_view url) {
  auto t = parse_target(url);
  if (!t) return std::move(t).take_error();
  return ok_status();
}

Expected<std::string> http_get(std::string_view first_url, const FetchLimits& limits) {
  std::string url(first_url);
  // The first request is hop 0, so max_redirects = 5 allows six requests, and a redirect from the
  // sixth is an error. Each hop is given the full limits again.
  for (int hop = 0; hop <= limits.max_redirects; ++hop) {
    // Every hop passes the same rules as the first URL, so a redirect can never lead off https.
    auto target = parse_target(url);
    if (!target) return std::move(target).take_error();
    auto response = detail::fetch_once(*target, limits);
    if (!response) return std::move(response).take_error();
    // A 3xx answer without a location is no redirect here; it falls through to the status check
    // and fails.
    if (response->status >= 300 && response->status < 400 && !response->location.empty()) {
      url = resolve_location(url, response->location);
      continue;
    }
    if (response->status != 200) return fail("server answered " + std::to_string(response->status));
    return std::move(response->body);
  }
  return fail("too many redirects");
}

}  // namespace vocaro::update
