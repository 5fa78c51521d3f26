// The transforms against a direct DFT, and the real-input transform against the complex one.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fft.h"
#include "signals.h"

namespace tolvane {
namespace {

// Each call builds its own generator from the seed; the tests pass different seeds for re and im
// so that mixing up the two parts would show.
std::vector<double> noiseOf(std::size_t n, std::uint32_t seed) {
  signals::Noise noise(seed);
  std::vector<double> out(n);
  for (double& v : out) v = noise.next();
  return out;
}

// Reference result straight from the definition: negative exponent, no division by n, n squared
// terms. im is indexed by the size of re, so both must have the same length.
std::vector<std::complex<double>> directDft(const std::vector<double>& re,
                                            const std::vector<double>& im) {
  const std::size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t m = 0; m < n; ++m) {
      // Taking k * m modulo n keeps the angle within one turn, so large products do not cost
      // precision. With n = 8, k = 3 and m = 5 the factor turns by 7/8 instead of 15/8.
      out[k] += std::complex<double>(re[m], im[m]) *
                std::polar(1.0, -2.0 * std::numbers::pi * double((k * m) % n) / double(n));
    }
  }
  return out;
}

// Every size from 2 to 1024: odd and even numbers of radix-2 stages, so the paired
// (radix-4) passes and the lone last stage are both covered.
TEST(Transform, ForwardIsTheUnscaledDft) {
  for (std::size_t n = 2; n <= 1024; n *= 2) {
    std::vector<double> re = noiseOf(n, 1), im = noiseOf(n, 2);
    const std::vector<std::complex<double>> want = directDft(re, im);
    // The transform works in place, so want has to be computed before this call overwrites re and
    // im.
    Fft(n).forward(re, im);
    // Rounding error grows with the number of summed terms, so the bound scales with n: about
    // 1e-10 at n = 1024.
    const double tolerance = 1e-13 * double(n);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(re[k], want[k].real(), tolerance) << n << " bin " << k;
      EXPECT_NEAR(im[k], want[k].imag(), tolerance) << n << " bin " << k;
    }
  }
}

TEST(Transform, RealInputIsTheUnscaledDft) {
  for (const std::size_t n : {4u, 8u, 32u, 1024u}) {
    const std::vector<double> x = noiseOf(n, 9);
    const std::vector<std::complex<double>> want = directDft(x, std::vector<double>(n, 0.0));
    RealFft real(n);
    // bins() sizes the outputs and bounds the comparison; for real input the other bins of the
    // full DFT are complex conjugates of these.
    std::vector<double> re(real.bins()), im(real.bins());
    real.forward(x, re, im);
    for (std::size_t k = 0; k < real.bins(); ++k) {
      EXPECT_NEAR(re[k], want[k].real(), 1e-13 * double(n)) << n << " bin " << k;
      EXPECT_NEAR(im[k], want[k].imag(), 1e-13 * double(n)) << n << " bin " << k;
    }
  }
}

TEST(Transform, InverseUndoesForwardWithOneOverNScaling) {
  constexpr std::size_t n = 64;
  std::vector<double> re = noiseOf(n, 3), im = noiseOf(n, 4);
  // Copies are kept because both transforms overwrite their arguments.
  const std::vector<double> re0 = re, im0 = im;
  const Fft fft(n);
  fft.forward(re, im);
  fft.inverse(re, im);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(re[i], re0[i], 1e-13);
    EXPECT_NEAR(im[i], im0[i], 1e-13);
  }
}

// The parameter is the transform length.
class RealTransform : public ::testing::TestWithParam<std::size_t> {};

// Tolerance 1e-9 relative to the spectrum's size: far below float precision.
TEST_P(RealTransform, MatchesComplexTransformBothWays) {
  const std::size_t n = GetParam();
  const std::vector<double> x = noiseOf(n, 5);
  std::vector<double> re = x, im(n, 0.0);
  Fft(n).forward(re, im);
  RealFft real(n);
  std::vector<double> rre(real.bins()), rim(real.bins());
  real.forward(x, rre, rim);
  for (std::size_t k = 0; k < real.bins(); ++k) {
    EXPECT_NEAR(rre[k], re[k], 1e-9 * std::sqrt(double(n))) << "bin " << k;
    EXPECT_NEAR(rim[k], im[k], 1e-9 * std::sqrt(double(n))) << "bin " << k;
  }
  std::vector<double> back(n);
  // The samples themselves must come back, so the inverse has to carry the 1/n factor.
  real.inverse(rre, rim, back);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-12) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealTransform, ::testing::Values(4, 8, 1024, 8192));

}  // namespace
}  // namespace tolvane
