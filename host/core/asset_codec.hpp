#pragma once
// Compression and content types for the embedded UI files. Shared by the build-time generator and the host;
// the build picks brotli or stored bytes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::assets {

// Content type served for a request path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

std::string compress(std::string_view bytes);
// `original_size` is the size recorded at build time; a mismatch is an error.
Expected<std::string> decompress(std::span<const unsigned char> compressed, std::size_t original_size);

}  // namespace vocaro::assets
