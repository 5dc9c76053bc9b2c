/*
 * Compresses and restores asset bytes with brotli, each in a single call into a buffer sized up
 * front. Compression throws on failure, while decompression returns an error text.
 */
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <stdexcept>

#include "core/asset_codec.hpp"

namespace vocaro::assets {

std::string compress(std::string_view bytes) {
  // Worst-case size; the encoder then replaces out_size with the bytes written, and the buffer is
  // trimmed to that.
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
  auto rc =
      BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt asset");
  // Catches streams that decode to fewer bytes than recorded; longer ones overflow the buffer and
  // already failed above.
  if (out_size != original_size) return fail("brotli: asset size mismatch");
  return out;
}

}  // namespace vocaro::assets
