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

std::vector<double> noiseOf(std::size_t n, std::uint32_t seed) {
  signals::Noise noise(seed);
  std::vector<double> out(n);
  for (double& v : out) v = noise.next();
  return out;
}

TEST(Transform, ForwardIsTheUnscaledDft) {
  constexpr std::size_t n = 16;
  std::vector<double> re = noiseOf(n, 1), im = noiseOf(n, 2);
  const std::vector<double> re0 = re, im0 = im;
  Fft(n).forward(re, im);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t m = 0; m < n; ++m) {
      sum += std::complex<double>(re0[m], im0[m]) *
             std::polar(1.0, -2.0 * std::numbers::pi * double(k * m) / double(n));
    }
    EXPECT_NEAR(re[k], sum.real(), 1e-12) << "bin " << k;
    EXPECT_NEAR(im[k], sum.imag(), 1e-12) << "bin " << k;
  }
}

TEST(Transform, InverseUndoesForwardWithOneOverNScaling) {
  constexpr std::size_t n = 64;
  std::vector<double> re = noiseOf(n, 3), im = noiseOf(n, 4);
  const std::vector<double> re0 = re, im0 = im;
  const Fft fft(n);
  fft.forward(re, im);
  fft.inverse(re, im);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(re[i], re0[i], 1e-13);
    EXPECT_NEAR(im[i], im0[i], 1e-13);
  }
}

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
  real.inverse(rre, rim, back);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-12) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealTransform, ::testing::Values(4, 8, 1024, 8192));

}  // namespace
}  // namespace tolvane
