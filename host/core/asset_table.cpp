/*
 * Looks up a request path by linear scan and unpacks the first match afresh on each request, with
 * the policy held as one callable whether it was given as text or function.
 */
#include "core/asset_table.hpp"

#include "core/asset_codec.hpp"

namespace vocaro {

// Only a view is kept, so the entries must outlive the table.
AssetTable::AssetTable(std::span<const AssetEntry> entries, std::string content_security_policy)
    : entries_(entries), csp_([csp = std::move(content_security_policy)] { return csp; }) {}

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::function<std::string()> content_security_policy)
    : entries_(entries), csp_(std::move(content_security_policy)) {}

ServedAsset AssetTable::serve(std::string_view request_path) const {
  // "/?v=1" is cut to "/"; without a match, npos keeps the whole path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";

  ServedAsset out;
  for (const auto& entry : entries_) {
    if (entry.path != path) continue;
    auto body = assets::decompress(entry.compressed, entry.size);
    if (!body) {
      out.status = 500;
      out.content_type = "text/plain; charset=utf-8";
      out.body = body.error();
      return out;
    }
    out.status = 200;
    out.content_type = entry.content_type;
    out.body = std::move(*body);
    // Compares the normalised path, so "/" gets the policy too.
    if (path == "/index.html") out.content_security_policy = csp_();
    return out;
  }
  // Status keeps its default of 404.
  out.content_type = "text/plain; charset=utf-8";
  out.body = "not found";
  return out;
}

}  // namespace vocaro
