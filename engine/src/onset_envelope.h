#pragma once
// Onset strength per frame: positive spectral flux over a log filterbank, following the
// SuperFlux method with one change: each band is compared with the maximum of itself and
// its two neighbours in the previous frame only (no multi-frame lag), so vibrato and
// glissandi do not read as attacks while real hits pass untouched.

#include <cstddef>
#include <span>
#include <vector>

#include "resample.h"

namespace tolvane {

// Frame length, 46.4 ms at the working rate: long enough to resolve the low bands.
inline constexpr int kFrameSize = 1024;
// Frame step, 11.6 ms: fine enough to place beats to about half a frame.
inline constexpr int kHopSize = 256;
// Frames per second of every envelope (86.1328125).
inline constexpr double kFramesPerSecond = static_cast<double>(kWorkingRateHz) / kHopSize;
// Band values become ln(1 + 15 s); with stronger compression a quiet broadband hi-hat
// yields as much flux as the kick.
inline constexpr double kCompression = 15.0;
// Bands whose centre lies below this feed the low-band (kick) envelope.
inline constexpr double kLowBandLimitHz = 220.0;

struct OnsetEnvelopes {
  std::vector<float> odf;  // onset strength per frame, all bands
  std::vector<float> low;  // onset strength per frame, bands below kLowBandLimitHz
  double fps;              // frames per second
};

// Frames of a signal of `samples` samples: at least one, the last may run past the end.
std::size_t frameCount(std::size_t samples);

// Both envelopes of a signal at the working rate; frame 0 is 0 in both.
OnsetEnvelopes onsetEnvelope(std::span<const float> x);

}  // namespace tolvane
