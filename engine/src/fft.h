#pragma once
// Radix-2 Cooley-Tukey transform over split real/imaginary arrays, plus a real-input
// transform that packs n real samples into an n/2-point complex transform.
// Both give the unscaled forward transform and the 1/n-scaled inverse. Two radix-2 stages
// at a time run as one radix-4 pass (the same butterflies, half the trips through
// memory), and the bit reversal walks a precomputed list of swaps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tolvane {

// Complex transform of a power-of-two size, in place on two 64-bit arrays.
class Fft {
 public:
  explicit Fft(std::size_t n);
  std::size_t size() const { return n_; }
  // X[k] = sum x[m] e^(-2 pi i k m / n), unscaled.
  void forward(std::span<double> re, std::span<double> im) const;
  // The forward transform with real and imaginary swapped, then scaled by 1/n.
  void inverse(std::span<double> re, std::span<double> im) const;

 private:
  std::size_t n_;
  // Twiddles cos/sin(2 pi k / n) laid out stage by stage: the stage of block size s holds
  // k = j n / s for j < s/2 contiguously, so the butterfly loops read them in order.
  std::vector<double> stageCos_;
  std::vector<double> stageSin_;
  // Index pairs (i, j) with j the bit reversal of i and j > i.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps_;
};

// Transform of n real samples (n a power of two, at least 4). The spectrum is the
// non-negative half, bins 0 .. n/2, of the same transform as Fft(n).
class RealFft {
 public:
  explicit RealFft(std::size_t n);
  std::size_t size() const { return n_; }
  std::size_t bins() const { return n_ / 2 + 1; }
  // input: n samples. re, im: bins() values each.
  void forward(std::span<const double> input, std::span<double> re, std::span<double> im);
  // re, im: bins() values of a Hermitian spectrum (imaginary parts of bins 0 and n/2 are
  // ignored). output: n samples of the inverse transform scaled by 1/n.
  void inverse(std::span<const double> re, std::span<const double> im, std::span<double> output);

 private:
  std::size_t n_;
  Fft half_;
  std::vector<double> cos_;        // cos(2 pi k / n), k <= n/2
  std::vector<double> sin_;        // sin(2 pi k / n), k <= n/2
  std::vector<double> zRe_, zIm_;  // scratch for the packed half-size transform
};

}  // namespace tolvane
