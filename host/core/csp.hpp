#pragma once
// The page's content security policy, built from the build-time addresses.

#include <string>
#include <string_view>

namespace vocaro {

struct CspSettings {
  std::string_view backend_url;  // coaching backend base URL; empty: the app's own services
  // The app's own coach ("http://127.0.0.1:43817") when the backend URL is empty; empty while unknown.
  std::string_view local_backend_origin;
  std::string_view auth_url;      // hosted-auth project URL; empty in local-only mode
  std::string_view stt_host;      // speech service API host
  std::string_view asset_scheme;  // the shell's asset protocol
};

std::string content_security_policy(const CspSettings& settings);

// "scheme://host[:port]" of a URL, or "" when it has no scheme and host.
std::string url_origin(std::string_view url);

}  // namespace vocaro
