/*
 * Prefix sums give each frame's local mean in constant time, so the cost stays linear in the
 * envelope's length whatever the window; the scaling needs a second pass, once the squares of all
 * clipped values are summed.
 */
#include "normalize.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

std::vector<float> normalize(std::span<const float> envelope, double fps) {
  const std::size_t n = envelope.size();
  std::vector<float> out(n);
  if (n == 0) return out;
  const std::size_t halfWidth = static_cast<std::size_t>(std::max(1.0, std::floor(fps + 0.5)));
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + envelope[i];
  double sumSquares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // At the ends the window shrinks and the mean divides by what is left: with halfWidth 100,
    // frame 0 averages its own and the next 100.
    const std::size_t lo = i > halfWidth ? i - halfWidth : 0;
    const std::size_t hi = std::min(n - 1, i + halfWidth);
    const double mean = (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1);
    const double value = envelope[i] - mean;
    out[i] = value > 0 ? static_cast<float>(value) : 0.0f;
    sumSquares += static_cast<double>(out[i]) * out[i];
  }
  const double rms = std::sqrt(sumSquares / static_cast<double>(n));
  if (rms > 0) {
    for (float& v : out) v = static_cast<float>(v / rms);
  }
  return out;
}

}  // namespace tolvane
