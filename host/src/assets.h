// The embedded document and icon, and how a request path is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

struct Asset {
  std::string_view path;                   // request path, e.g. "/index.html"
  std::string_view mime;                   // explicit type of the decompressed bytes
  std::span<const std::uint8_t> brotli;    // compressed bytes
  std::size_t rawSize;                     // decompressed size in bytes
};

// The asset table, generated at build time: exactly one entry, "/index.html".
std::span<const Asset> assetTable();

// The window's default icon: one 16 × 16 RGBA image (1,024 bytes), and the large PNG.
std::span<const std::uint8_t> defaultIconRgba16();
std::span<const std::uint8_t> iconPng();

struct Served {
  std::string mime;
  std::string body;
};

// Answers a request path from a table: "/" means the document; any other
// unknown path is not found (nullopt). A corrupt entry is not found either.
std::optional<Served> serve(std::span<const Asset> table, std::string_view path);

// Decompresses one Brotli stream of a known size; nullopt when it is corrupt.
std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> data, std::size_t rawSize);

}  // namespace tolvane
