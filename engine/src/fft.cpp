#include "fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace tolvane {

namespace {

std::size_t log2Of(std::size_t n) {
  std::size_t levels = 0;
  while ((std::size_t{1} << levels) < n) ++levels;
  return levels;
}

}  // namespace

Fft::Fft(std::size_t n) : n_(n), bitReversed_(n) {
  std::vector<double> cosines(n / 2), sines(n / 2);
  for (std::size_t i = 0; i < n / 2; ++i) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    cosines[i] = std::cos(angle);
    sines[i] = std::sin(angle);
  }
  for (std::size_t size = 2; size <= n; size *= 2) {
    for (std::size_t j = 0; j < size / 2; ++j) {
      stageCos_.push_back(cosines[j * (n / size)]);
      stageSin_.push_back(sines[j * (n / size)]);
    }
  }
  const std::size_t levels = log2Of(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t reversed = 0;
    for (std::size_t bit = 0; bit < levels; ++bit)
      reversed |= ((i >> bit) & 1) << (levels - 1 - bit);
    bitReversed_[i] = reversed;
  }
}

void Fft::forward(std::span<double> re, std::span<double> im) const {
  const std::size_t n = n_;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = bitReversed_[i];
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  double* __restrict const xr = re.data();
  double* __restrict const xi = im.data();
  // Block size 2: the twiddle is exactly 1.
  for (std::size_t a = 0; a + 1 < n; a += 2) {
    const double tr = xr[a + 1], ti = xi[a + 1];
    xr[a + 1] = xr[a] - tr;
    xi[a + 1] = xi[a] - ti;
    xr[a] += tr;
    xi[a] += ti;
  }
  const double* stageCos = stageCos_.data() + 1;
  const double* stageSin = stageSin_.data() + 1;
  for (std::size_t size = 4; size <= n; size *= 2) {
    const std::size_t half = size / 2;
    const double* __restrict const c = stageCos;
    const double* __restrict const s = stageSin;
    for (std::size_t blockStart = 0; blockStart < n; blockStart += size) {
      double* __restrict const ar = xr + blockStart;
      double* __restrict const ai = xi + blockStart;
      double* __restrict const br = ar + half;
      double* __restrict const bi = ai + half;
      for (std::size_t j = 0; j < half; ++j) {
        // t = b (cos - i sin); the pair becomes (a + t, a - t).
        const double tr = br[j] * c[j] + bi[j] * s[j];
        const double ti = bi[j] * c[j] - br[j] * s[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] += tr;
        ai[j] += ti;
      }
    }
    stageCos += half;
    stageSin += half;
  }
}

void Fft::inverse(std::span<double> re, std::span<double> im) const {
  forward(im, re);
  const double scale = 1.0 / static_cast<double>(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    re[i] *= scale;
    im[i] *= scale;
  }
}

RealFft::RealFft(std::size_t n)
    : n_(n), half_(n / 2), cos_(n / 2 + 1), sin_(n / 2 + 1), zRe_(n / 2), zIm_(n / 2) {
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    cos_[k] = std::cos(angle);
    sin_[k] = std::sin(angle);
  }
}

void RealFft::forward(std::span<const double> input, std::span<double> re, std::span<double> im) {
  const std::size_t h = n_ / 2;
  for (std::size_t m = 0; m < h; ++m) {
    zRe_[m] = input[2 * m];
    zIm_[m] = input[2 * m + 1];
  }
  half_.forward(zRe_, zIm_);
  // Split Z into the transforms of the even (E) and odd (O) samples, then
  // X[k] = E[k] + e^(-2 pi i k / n) O[k].
  for (std::size_t k = 0; k <= h; ++k) {
    const std::size_t a = k == h ? 0 : k;
    const std::size_t b = k == 0 ? 0 : h - k;
    const double zr = zRe_[a], zi = zIm_[a];
    const double cr = zRe_[b], ci = -zIm_[b];  // conj(Z[h - k])
    const double er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
    // O = (Z - conj) / 2i
    const double dr = zr - cr, di = zi - ci;
    const double orr = 0.5 * di, oi = -0.5 * dr;
    const double c = cos_[k], s = sin_[k];
    re[k] = er + (orr * c + oi * s);
    im[k] = ei + (oi * c - orr * s);
  }
}

void RealFft::inverse(std::span<const double> re, std::span<const double> im,
                      std::span<double> output) {
  const std::size_t h = n_ / 2;
  // Rebuild Z = E + i O from the half spectrum, with E = (X[k] + conj X[h-k]) / 2 and
  // O = (X[k] - conj X[h-k]) e^(2 pi i k / n) / 2; the half-size inverse then gives the
  // even samples in its real part and the odd ones in its imaginary part.
  for (std::size_t k = 0; k < h; ++k) {
    const double xr = re[k], xi = k == 0 ? 0.0 : im[k];
    const double yr = re[h - k], yi = (h - k == h) ? 0.0 : -im[h - k];  // conj X[h - k]
    const double er = 0.5 * (xr + yr), ei = 0.5 * (xi + yi);
    const double dr = 0.5 * (xr - yr), di = 0.5 * (xi - yi);
    const double c = cos_[k], s = sin_[k];
    const double orr = dr * c - di * s, oi = dr * s + di * c;
    zRe_[k] = er - oi;
    zIm_[k] = ei + orr;
  }
  half_.inverse(zRe_, zIm_);
  for (std::size_t m = 0; m < h; ++m) {
    output[2 * m] = zRe_[m];
    output[2 * m + 1] = zIm_[m];
  }
}

}  // namespace tolvane
