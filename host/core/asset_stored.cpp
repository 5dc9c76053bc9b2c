// Assets embedded as they are, for builds without brotli (the web view gets the same bytes either way).
#include "core/asset_codec.hpp"

namespace vocaro::assets {

std::string compress(std::string_view bytes) { return std::string(bytes); }

Expected<std::string> decompress(std::span<const unsigned char> compressed, std::size_t original_size) {
  if (compressed.size() != original_size) return fail("asset size mismatch");
  return std::string(reinterpret_cast<const char*>(compressed.data()), compressed.size());
}

}  // namespace vocaro::assets
