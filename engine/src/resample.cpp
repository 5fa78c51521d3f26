#include "resample.h"

#include <cmath>

namespace tolvane {

bool isSameRate(double rateInHz, double rateOutHz) {
  return std::abs(rateInHz - rateOutHz) < kSameRateToleranceHz;
}

std::vector<float> resample(std::span<const float> x, double rateInHz, double rateOutHz) {
  if (isSameRate(rateInHz, rateOutHz)) return std::vector<float>(x.begin(), x.end());
  const double ratio = rateInHz / rateOutHz;
  const double lengthOut = std::floor(static_cast<double>(x.size()) / ratio);
  const std::size_t n = lengthOut > 0 ? static_cast<std::size_t>(lengthOut) : 0;
  std::vector<float> out(n);
  const long long inputLength = static_cast<long long>(x.size());
  if (n == 0) return out;

  const long long halfWidth =
      ratio > kAveragingRatioMin ? static_cast<long long>(std::floor(ratio / 2)) : 0;
  if (halfWidth == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const double position = static_cast<double>(i) * ratio;
      const auto left = static_cast<long long>(position);  // floor: position >= 0
      const double weight = position - static_cast<double>(left);
      const long long right = left + 1 < inputLength ? left + 1 : left;
      out[i] = static_cast<float>(static_cast<double>(x[left]) * (1.0 - weight) +
                                  static_cast<double>(x[right]) * weight);
    }
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Halves upward; the truncation is a floor because the position is never negative.
    const auto centre = static_cast<long long>(static_cast<double>(i) * ratio + 0.5);
    const long long first = centre - halfWidth < 0 ? 0 : centre - halfWidth;
    const long long last = centre + halfWidth >= inputLength ? inputLength - 1 : centre + halfWidth;
    double sum = 0.0;
    for (long long j = first; j <= last; ++j) sum += x[j];
    out[i] = last >= first ? static_cast<float>(sum / static_cast<double>(last - first + 1)) : 0.0f;
  }
  return out;
}

}  // namespace tolvane
