/*
 * Builds the page's content security policy and reduces URLs to their origins. Most directives are
 * fixed text; connect-src is assembled by connect_sources from the configured addresses, which
 * split_url takes apart. SourceList keeps insertion order and ignores blanks and repeats, so
 * callers may add sources without checking. A URL without "://" splits into empty parts and adds
 * no source of its own.
 */
#include "core/csp.hpp"

#include <algorithm>
#include <vector>

namespace vocaro {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;  // without port
  std::string authority;
};

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return parts;
  parts.scheme = std::string(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  parts.authority = std::string(rest.substr(0, rest.find_first_of("/?#")));
  std::string_view host = parts.authority;
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (!host.empty() && host.front() == '[') {
    // An IPv6 host keeps its brackets: "[::1]:8080" gives "[::1]", where a cut at the first colon
    // would leave "[". With no closing bracket, npos + 1 is 0 and the host is empty.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  parts.host = std::string(host);
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(), ::tolower);
  return parts;
}

bool is_local_host(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" ||
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

class SourceList {
 public:
  void add(std::string source) {
    if (source.empty() || std::find(items_.begin(), items_.end(), source) != items_.end()) return;
    items_.push_back(std::move(source));
  }
  std::string join() const {
    std::string out;
    for (const auto& s : items_) {
      if (!out.empty()) out += ' ';
      out += s;
    }
    return out;
  }

 private:
  std::vector<std::string> items_;
};

std::string connect_sources(const CspSettings& s) {
  SourceList list;
  list.add("'self'");
  list.add("ipc:");
  list.add("http://ipc.localhost");
  if (auto auth = split_url(s.auth_url); !auth.host.empty()) {
    if (is_local_host(auth.host)) {
      bool tls = auth.scheme == "https";
      // A local service keeps its port, and its web socket source follows the same choice of TLS.
      list.add((tls ? "https://" : "http://") + auth.authority);
      list.add((tls ? "wss://" : "ws://") + auth.authority);
    } else {
      // Any sub-domain of the service's domain: the project host minus its first label.
      auto dot = auth.host.find('.');
      std::string domain = dot == std::string::npos ? auth.host : auth.host.substr(dot + 1);
      list.add("https://*." + domain);
      list.add("wss://*." + domain);
    }
  }
  if (!s.stt_host.empty()) {
    list.add("https://" + std::string(s.stt_host));
    list.add("wss://" + std::string(s.stt_host));
  }
  if (s.backend_url.empty()) {
    // The app's own coach: exactly the address it serves on in this run, nothing at a fixed port.
    if (auto local = split_url(s.local_backend_origin); !local.authority.empty()) {
      list.add("http://" + local.authority);
      list.add("ws://" + local.authority);
    }
  } else {
    list.add(url_origin(s.backend_url));
    for (const char* local :
         {"http://localhost:8080", "ws://localhost:8080", "http://127.0.0.1:8080", "ws://127.0.0.1:8080"}) {
      list.add(local);
    }
  }
  for (const char* dev : {"http://localhost:1420", "ws://localhost:1420"}) list.add(dev);
  return list.join();
}

}  // namespace

// The port stays and the path goes; an unusable URL gives an empty string, which SourceList::add
// ignores.
std::string url_origin(std::string_view url) {
  auto parts = split_url(url);
  if (parts.scheme.empty() || parts.authority.empty()) return {};
  return parts.scheme + "://" + parts.authority;
}

std::string content_security_policy(const CspSettings& s) {
  std::string scheme(s.asset_scheme);
  std::string img = "'self' data: blob: " + scheme + ": http://" + scheme + ".localhost";
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src " + img +
         "; font-src 'self' data:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; connect-src " +
         connect_sources(s);
}

}  // namespace vocaro
