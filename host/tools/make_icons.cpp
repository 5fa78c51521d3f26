// Draws the application icon. With a folder, writes the two icon sources: an
// ICO with 16, 24, 32, 48, 64, 128 and 256 px images (32 bits per pixel) and a
// 256 px PNG (run by `make icons`; its output is committed under host/icons/).
// The build also asks it for PNGs at the sizes the desktop theme and the web
// app want, and for the same drawing as SVG, so every icon is this artwork.
//
//   tolvane-make-icons OUT_DIR
//   tolvane-make-icons --png SIZE FILE
//   tolvane-make-icons --svg FILE
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Color {
  double r, g, b;
};
constexpr Color kSpruce{0x1f, 0x4f, 0x47};
constexpr Color kPorcelain{0xf2, 0xeb, 0xdb};
constexpr Color kSaffron{0xeb, 0xa3, 0x3d};

// Signed distance to a rounded rectangle centred at (cx, cy).
double roundedRect(double x, double y, double cx, double cy, double hw, double hh, double r) {
  const double qx = std::abs(x - cx) - (hw - r);
  const double qy = std::abs(y - cy) - (hh - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// The artwork in unit coordinates: a spruce tile holding five level bars,
// the middle one saffron.
struct Shape {
  double cx, cy, halfWidth, halfHeight, radius;
  Color color;
};
constexpr Shape kTile{0.5, 0.5, 0.47, 0.47, 0.2, kSpruce};
constexpr std::array<double, 5> kBarHeights{0.26, 0.44, 0.62, 0.44, 0.26};
constexpr double kBarSpacing = 0.15;
constexpr double kBarHalfWidth = 0.05;

Shape bar(int i) {
  return {0.5 + (i - 2) * kBarSpacing, 0.5, kBarHalfWidth, kBarHeights[i] / 2, kBarHalfWidth,
          i == 2 ? kSaffron : kPorcelain};
}

// Premultiplied-free RGBA for one point of the artwork.
std::array<double, 4> shade(double x, double y) {
  const auto inside = [&](const Shape& s) {
    return roundedRect(x, y, s.cx, s.cy, s.halfWidth, s.halfHeight, s.radius) <= 0;
  };
  if (!inside(kTile)) return {0, 0, 0, 0};
  for (int i = 0; i < static_cast<int>(kBarHeights.size()); ++i) {
    if (inside(bar(i))) return {bar(i).color.r, bar(i).color.g, bar(i).color.b, 255};
  }
  return {kSpruce.r, kSpruce.g, kSpruce.b, 255};
}

// The same shapes as an SVG drawing on a 256-unit canvas.
std::string svg() {
  constexpr double kUnit = 256;
  std::string out =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  const auto rect = [&](const Shape& s) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "  <rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" rx=\"%.2f\" "
                  "fill=\"#%02x%02x%02x\"/>\n",
                  (s.cx - s.halfWidth) * kUnit, (s.cy - s.halfHeight) * kUnit,
                  2 * s.halfWidth * kUnit, 2 * s.halfHeight * kUnit, s.radius * kUnit,
                  static_cast<unsigned>(s.color.r), static_cast<unsigned>(s.color.g),
                  static_cast<unsigned>(s.color.b));
    out += line;
  };
  rect(kTile);
  for (int i = 0; i < static_cast<int>(kBarHeights.size()); ++i) rect(bar(i));
  return out + "</svg>\n";
}

// Top-down RGBA, 4 × 4 supersampled.
Bytes render(int size) {
  Bytes out(static_cast<std::size_t>(size) * size * 4);
  constexpr int kSub = 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const auto p = shade((x + (sx + 0.5) / kSub) / size, (y + (sy + 0.5) / kSub) / size);
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
        }
      }
      const std::size_t at = (static_cast<std::size_t>(y) * size + x) * 4;
      out[at] = static_cast<std::uint8_t>(a > 0 ? std::lround(r / a) : 0);
      out[at + 1] = static_cast<std::uint8_t>(a > 0 ? std::lround(g / a) : 0);
      out[at + 2] = static_cast<std::uint8_t>(a > 0 ? std::lround(b / a) : 0);
      out[at + 3] = static_cast<std::uint8_t>(std::lround(a / (kSub * kSub)));
    }
  }
  return out;
}

void put32be(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put32le(Bytes& b, std::uint32_t v) {
  for (int s = 0; s <= 24; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16le(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void pngChunk(Bytes& png, const char* type, const Bytes& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes encodePng(const Bytes& rgba, int size) {
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // no filter
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(y) * size * 4;
    raw.insert(raw.end(), row, row + size * 4);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packedSize);

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32be(ihdr, static_cast<std::uint32_t>(size));
  put32be(ihdr, static_cast<std::uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", {});
  return png;
}

// A 32-bit DIB as stored in an ICO: header, bottom-up BGRA, an empty AND mask.
Bytes encodeDib(const Bytes& rgba, int size) {
  Bytes dib;
  put32le(dib, 40);
  put32le(dib, static_cast<std::uint32_t>(size));
  put32le(dib, static_cast<std::uint32_t>(size * 2));  // colour and mask halves
  put16le(dib, 1);
  put16le(dib, 32);
  for (int i = 0; i < 6; ++i) put32le(dib, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * size + x) * 4;
      dib.insert(dib.end(), {rgba[at + 2], rgba[at + 1], rgba[at], rgba[at + 3]});
    }
  }
  const int maskRow = ((size + 31) / 32) * 4;
  dib.insert(dib.end(), static_cast<std::size_t>(maskRow) * size, 0);
  return dib;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s OUT_DIR | --png SIZE FILE | --svg FILE\n", program);
  return 2;
}

bool written(const std::string& path, const Bytes& bytes) {
  if (writeFile(path, bytes)) return true;
  std::fprintf(stderr, "tolvane-make-icons: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--png" && argc == 4) {
    const int size = std::atoi(argv[2]);
    if (size < 1 || size > 4096) return usage(argv[0]);
    return written(argv[3], encodePng(render(size), size)) ? 0 : 1;
  }
  if (mode == "--svg" && argc == 3) {
    const std::string text = svg();
    return written(argv[2], Bytes(text.begin(), text.end())) ? 0 : 1;
  }
  if (argc != 2 || mode.starts_with("--")) return usage(argv[0]);
  const std::string dir = argv[1];
  constexpr std::array<int, 7> kSizes{16, 24, 32, 48, 64, 128, 256};

  std::vector<Bytes> images;
  for (const int size : kSizes) {
    const Bytes rgba = render(size);
    // The largest image is stored as PNG, as icon readers expect.
    images.push_back(size == 256 ? encodePng(rgba, size) : encodeDib(rgba, size));
  }
  Bytes ico;
  put16le(ico, 0);
  put16le(ico, 1);
  put16le(ico, static_cast<std::uint16_t>(kSizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(kSizes.size());
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    ico.push_back(static_cast<std::uint8_t>(kSizes[i] == 256 ? 0 : kSizes[i]));
    ico.push_back(static_cast<std::uint8_t>(kSizes[i] == 256 ? 0 : kSizes[i]));
    ico.push_back(0);
    ico.push_back(0);
    put16le(ico, 1);
    put16le(ico, 32);
    put32le(ico, static_cast<std::uint32_t>(images[i].size()));
    put32le(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) ico.insert(ico.end(), image.begin(), image.end());

  if (!writeFile(dir + "/tolvane.ico", ico) || !writeFile(dir + "/tolvane.png", encodePng(render(256), 256))) {
    std::fprintf(stderr, "tolvane-make-icons: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
