#pragma once
// Adaptive-mean normalisation of an onset envelope: without removing the local mean the
// envelope's steady part dominates the autocorrelation and all lags merge.

#include <span>
#include <vector>

namespace tolvane {

// The envelope minus its moving mean over about +-1 s (half-width round(fps) frames),
// negative values dropped, scaled to unit RMS (left at 0 when the RMS is 0).
std::vector<float> normalize(std::span<const float> envelope, double fps);

}  // namespace tolvane
