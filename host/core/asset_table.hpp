#pragma once
// The UI files compiled into the executable, served by the window shell's asset protocol.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vocaro {

struct AssetEntry {
  std::string_view path;  // request path, "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed size
  std::string_view content_type;
};

struct ServedAsset {
  int status = 404;
  std::string content_type;
  std::string body;
  std::string content_security_policy;  // set for the page only
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::string content_security_policy);
  // The policy made when the page is served: it names addresses known only once the app runs.
  AssetTable(std::span<const AssetEntry> entries, std::function<std::string()> content_security_policy);

  // Any thread. "/" means "/index.html"; a query or fragment is ignored. Unknown paths are 404.
  ServedAsset serve(std::string_view request_path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::function<std::string()> csp_;
};

// The table generated from the UI build at compile time (linked into the executable only).
std::span<const AssetEntry> embedded_assets();

}  // namespace vocaro
