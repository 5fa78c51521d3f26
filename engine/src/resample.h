#pragma once
// Cheap rate conversion for onset analysis: onsets need no ideal anti-aliasing, so
// downsampling averages over a window about one input step long and upsampling
// interpolates linearly.

#include <span>
#include <vector>

namespace tolvane {

// Working rate of the analysis: onsets live below 11 kHz, a higher rate buys nothing.
inline constexpr int kWorkingRateHz = 22050;
// Rates closer than this are treated as equal and the signal is used as it is.
inline constexpr double kSameRateToleranceHz = 1.0;
// Above this rate ratio, output samples average 2h+1 inputs instead of interpolating.
inline constexpr double kAveragingRatioMin = 1.5;

// True when resample() would return the input untouched.
bool isSameRate(double rateInHz, double rateOutHz);

// The signal at rateOutHz (a copy even when the rates match; callers check isSameRate
// first to avoid it).
std::vector<float> resample(std::span<const float> x, double rateInHz, double rateOutHz);

}  // namespace tolvane
