#pragma once
// Which stretch of the working signal is analysed: a minimum length below which no
// tempo can be told, and for long files the most energetic 300 s, since the middle of
// a track tells more than its intro.

#include <cstddef>
#include <span>

#include "resample.h"

namespace tolvane {

// Shortest analysable signal, 1.2 s: fewer frames leave too little for the lag range.
inline constexpr std::size_t kMinWorkingSamples = kWorkingRateHz * 12 / 10;
// Longest analysed stretch in seconds; it bounds the work for any file length.
inline constexpr std::size_t kMaxAnalysisS = 300;
inline constexpr std::size_t kMaxAnalysisSamples = kMaxAnalysisS * kWorkingRateHz;
// Energy is compared over whole blocks of this many samples (one second).
inline constexpr std::size_t kEnergyBlockSamples = kWorkingRateHz;

struct AnalysisWindow {
  std::size_t startSample;  // first analysed working-rate sample
  std::size_t sampleCount;  // at most kMaxAnalysisSamples
};

// The stretch to analyse. Signals up to kMaxAnalysisSamples are taken whole; longer ones
// are cut to the 300 one-second blocks with the largest energy, the earliest on ties.
AnalysisWindow chooseAnalysisWindow(std::span<const float> working);

}  // namespace tolvane
