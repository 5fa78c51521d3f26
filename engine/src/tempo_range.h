#pragma once
// The tempo range the engine considers and the ratios between metric levels, shared by
// candidate expansion, the search and the final answer.

#include <array>
#include <cmath>

namespace tolvane {

// Lowest and highest tempo considered: beyond them listeners hear another level.
inline constexpr double kBpmMin = 40.0;
inline constexpr double kBpmMax = 250.0;

// Ratios between metric levels: beat against half beat, triplet and bar; the detector's
// doubt lies between these. The order decides ties later on.
inline constexpr std::array<double, 7> kLevels{1.0, 0.5, 2.0, 2.0 / 3.0, 1.5, 1.0 / 3.0, 3.0};

inline bool inTempoRange(double bpm) {
  return bpm >= kBpmMin && bpm <= kBpmMax;
}

// Whether a tempo (or any quantity) lies within `share` of a reference, relative to it.
inline bool withinShare(double a, double reference, double share) {
  return std::abs(a - reference) / reference <= share;
}

// Beat period in envelope frames of a tempo.
inline double periodFrames(double bpm, double fps) {
  return fps * 60.0 / bpm;
}

}  // namespace tolvane
