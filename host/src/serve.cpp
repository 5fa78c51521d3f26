/*
 * Looks up a request path in a table of brotli-compressed assets and returns the unpacked body
 * with its MIME type, or nullopt when no entry matches or unpacking fails.
 */
#include <brotli/decode.h>

#include "assets.h"
#include "identity.h"

namespace tolvane {

std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> data,
                                            std::size_t rawSize) {
  std::string out(rawSize, '\0');
  std::size_t outSize = rawSize;
  const auto result = BrotliDecoderDecompress(
      data.size(), data.data(), &outSize, reinterpret_cast<std::uint8_t*>(out.data()));
  // outSize goes in as the capacity and comes back as the bytes written, so too large a rawSize is
  // caught as well as too small a one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || outSize != rawSize) return std::nullopt;
  return out;
}

std::optional<Served> serve(std::span<const Asset> table, std::string_view path) {
  if (path.empty() || path == "/") path = kDocumentPath;
  for (const Asset& asset : table) {
    if (asset.path != path) continue;
    auto body = brotliDecompress(asset.brotli, asset.rawSize);
    if (!body) return std::nullopt;
    return Served{.mime = std::string(asset.mime), .body = std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace tolvane
