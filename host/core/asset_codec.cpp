#include "core/asset_codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace vocaro::assets {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (known == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

Expected<std::string> decompress(std::span<const unsigned char> compressed, std::size_t original_size) {
  std::string out(original_size, '\0');
  std::size_t out_size = original_size;
  auto rc = BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt asset");
  if (out_size != original_size) return fail("brotli: asset size mismatch");
  return out;
}

}  // namespace vocaro::assets
