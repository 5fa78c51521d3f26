#include "fft.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "double_pair.h"

namespace tolvane {

namespace {

std::size_t log2Of(std::size_t n) {
  std::size_t levels = 0;
  while ((std::size_t{1} << levels) < n) ++levels;
  return levels;
}

// Two radix-2 stages (block sizes 2h and 4h) in one pass: with w1 = W(2h)^j and
// w2 = W(4h)^j, the second stage's twiddle for the odd pair is W(4h)^(j+h) = -i w2.
// Written once for any value type: a double, or two of them side by side.
template <typename V>
inline void radix4Butterfly(double* xr, double* xi, const double* c1p, const double* s1p,
                            const double* c2p, const double* s2p, std::size_t half, std::size_t j) {
  double* const r0 = xr + j;
  double* const i0 = xi + j;
  double* const r1 = r0 + half;
  double* const i1 = i0 + half;
  double* const r2 = r1 + half;
  double* const i2 = i1 + half;
  double* const r3 = r2 + half;
  double* const i3 = i2 + half;
  const V c1 = loadValues<V>(c1p + j), s1 = loadValues<V>(s1p + j);
  const V c2 = loadValues<V>(c2p + j), s2 = loadValues<V>(s2p + j);
  const V xr0 = loadValues<V>(r0), xi0 = loadValues<V>(i0);
  const V xr1 = loadValues<V>(r1), xi1 = loadValues<V>(i1);
  const V xr2 = loadValues<V>(r2), xi2 = loadValues<V>(i2);
  const V xr3 = loadValues<V>(r3), xi3 = loadValues<V>(i3);
  // First stage: t = b (cos - i sin), pairs (0, 1) and (2, 3).
  const V tr1 = xr1 * c1 + xi1 * s1;
  const V ti1 = xi1 * c1 - xr1 * s1;
  const V tr3 = xr3 * c1 + xi3 * s1;
  const V ti3 = xi3 * c1 - xr3 * s1;
  const V b0r = xr0 + tr1, b0i = xi0 + ti1;
  const V b1r = xr0 - tr1, b1i = xi0 - ti1;
  const V b2r = xr2 + tr3, b2i = xi2 + ti3;
  const V b3r = xr2 - tr3, b3i = xi2 - ti3;
  // Second stage: pairs (0, 2) with w2 and (1, 3) with -i w2.
  const V ur = b2r * c2 + b2i * s2;
  const V ui = b2i * c2 - b2r * s2;
  const V vr = b3r * c2 + b3i * s2;
  const V vi = b3i * c2 - b3r * s2;
  storeValues(r0, b0r + ur);
  storeValues(i0, b0i + ui);
  storeValues(r2, b0r - ur);
  storeValues(i2, b0i - ui);
  // -i (vr + i vi) = vi - i vr
  storeValues(r1, b1r + vi);
  storeValues(i1, b1i - vr);
  storeValues(r3, b1r - vi);
  storeValues(i3, b1i + vr);
}

void radix4Pass(double* xr, double* xi, const double* c1, const double* s1, const double* c2,
                const double* s2, std::size_t half, std::size_t n) {
  for (std::size_t blockStart = 0; blockStart < n; blockStart += 4 * half) {
    std::size_t j = 0;
#ifdef TOLVANE_HAS_DOUBLE_PAIR
    for (; j + 2 <= half; j += 2)
      radix4Butterfly<DoublePair>(xr + blockStart, xi + blockStart, c1, s1, c2, s2, half, j);
#endif
    for (; j < half; ++j)
      radix4Butterfly<double>(xr + blockStart, xi + blockStart, c1, s1, c2, s2, half, j);
  }
}

// One radix-2 stage of block size 2h: t = b (cos - i sin), the pair becomes (a + t, a - t).
void radix2Pass(double* __restrict xr, double* __restrict xi, const double* __restrict c,
                const double* __restrict s, std::size_t half, std::size_t n) {
  for (std::size_t blockStart = 0; blockStart < n; blockStart += 2 * half) {
    double* __restrict const ar = xr + blockStart;
    double* __restrict const ai = xi + blockStart;
    double* __restrict const br = ar + half;
    double* __restrict const bi = ai + half;
    for (std::size_t j = 0; j < half; ++j) {
      const double tr = br[j] * c[j] + bi[j] * s[j];
      const double ti = bi[j] * c[j] - br[j] * s[j];
      br[j] = ar[j] - tr;
      bi[j] = ai[j] - ti;
      ar[j] += tr;
      ai[j] += ti;
    }
  }
}

}  // namespace

Fft::Fft(std::size_t n) : n_(n) {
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
    if (reversed > i) {
      swaps_.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(reversed));
    }
  }
}

void Fft::forward(std::span<double> re, std::span<double> im) const {
  const std::size_t n = n_;
  double* __restrict const xr = re.data();
  double* __restrict const xi = im.data();
  for (const auto& [i, j] : swaps_) {
    std::swap(xr[i], xr[j]);
    std::swap(xi[i], xi[j]);
  }
  if (n < 2) return;
  std::size_t half = 1;  // half the block size of the next radix-2 stage
  // Block sizes 2 and 4 together: the twiddles are 1 and -i, so no multiplications.
  if (n >= 4) {
    for (std::size_t a = 0; a < n; a += 4) {
      const double r0 = xr[a] + xr[a + 1], i0 = xi[a] + xi[a + 1];
      const double r1 = xr[a] - xr[a + 1], i1 = xi[a] - xi[a + 1];
      const double r2 = xr[a + 2] + xr[a + 3], i2 = xi[a + 2] + xi[a + 3];
      const double r3 = xr[a + 2] - xr[a + 3], i3 = xi[a + 2] - xi[a + 3];
      xr[a] = r0 + r2;
      xi[a] = i0 + i2;
      xr[a + 2] = r0 - r2;
      xi[a + 2] = i0 - i2;
      // t = -i (r3 + i i3) = i3 - i r3
      xr[a + 1] = r1 + i3;
      xi[a + 1] = i1 - r3;
      xr[a + 3] = r1 - i3;
      xi[a + 3] = i1 + r3;
    }
    half = 4;
  } else {
    const double tr = xr[1], ti = xi[1];
    xr[1] = xr[0] - tr;
    xi[1] = xi[0] - ti;
    xr[0] += tr;
    xi[0] += ti;
    half = 2;
  }
  // Twiddles of the stage of block size 2 * half start at offset half - 1.
  for (; 4 * half <= n; half *= 4) {
    radix4Pass(xr, xi, stageCos_.data() + (half - 1), stageSin_.data() + (half - 1),
               stageCos_.data() + (2 * half - 1), stageSin_.data() + (2 * half - 1), half, n);
  }
  // One radix-2 stage left over when the number of stages is odd.
  if (2 * half <= n) {
    radix2Pass(xr, xi, stageCos_.data() + (half - 1), stageSin_.data() + (half - 1), half, n);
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
  double* __restrict const zr = zRe_.data();
  double* __restrict const zi = zIm_.data();
  const double* __restrict const x = input.data();
  for (std::size_t m = 0; m < h; ++m) {
    zr[m] = x[2 * m];
    zi[m] = x[2 * m + 1];
  }
  half_.forward(zRe_, zIm_);
  // Split Z into the transforms of the even (E) and odd (O) samples, then
  // X[k] = E[k] + e^(-2 pi i k / n) O[k]. Bins 0 and h pair Z[0] with itself.
  const auto split = [&](std::size_t k, std::size_t a, std::size_t b) {
    const double ar = zr[a], ai = zi[a];
    const double cr = zr[b], ci = -zi[b];  // conj(Z[h - k])
    const double er = 0.5 * (ar + cr), ei = 0.5 * (ai + ci);
    // O = (Z - conj) / 2i
    const double orr = 0.5 * (ai - ci), oi = -0.5 * (ar - cr);
    const double c = cos_[k], s = sin_[k];
    re[k] = er + (orr * c + oi * s);
    im[k] = ei + (oi * c - orr * s);
  };
  split(0, 0, 0);
  for (std::size_t k = 1; k < h; ++k) split(k, k, h - k);
  split(h, 0, 0);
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
