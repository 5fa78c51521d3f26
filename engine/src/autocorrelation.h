#pragma once
// Tempo proposals from the generalised autocorrelation of the onset envelope (spectral
// magnitude compressed to the power 0.5 before the inverse transform, which evens out
// loud and quiet attacks and sharpens the lag peaks), with harmonic enhancement so a true
// period, which also peaks at its multiples, stands out from its subdivisions.

#include <span>
#include <vector>

namespace tolvane {

// Weights of the autocorrelation at 2, 3 and 4 times a lag in the harmonic enhancement.
inline constexpr double kHarmonicWeight2 = 0.5;
inline constexpr double kHarmonicWeight3 = 0.33;
inline constexpr double kHarmonicWeight4 = 0.25;
// Autocorrelation peaks kept as tempo candidates.
inline constexpr std::size_t kMaxAcfCandidates = 10;
// Expanded tempos closer than this share (relative) count as one.
inline constexpr double kDuplicateTolerance = 0.01;

// Autocorrelation for lags 0 .. maxLag, each divided by its number of overlapping frames.
std::vector<double> gacf(std::span<const float> signal, std::size_t maxLag);

struct LagRange {
  int minLag;  // frames, for the fastest tempo
  int maxLag;  // frames, for the slowest tempo
};
LagRange lagRange(std::size_t envelopeFrames, double fps);

// Up to 10 tempos in BPM, strongest autocorrelation peak first; may be empty.
std::vector<double> acfCandidates(std::span<const float> odf, double fps);

// Every candidate times every metric level, kept within the tempo range and without
// near-duplicates, in generation order.
std::vector<double> expandOctaves(std::span<const double> bpms);

}  // namespace tolvane
