#pragma once
// Onset strength per frame: positive spectral flux over a log filterbank, following the
// SuperFlux method with one change: each band is compared with the maximum of itself and
// its two neighbours in the previous frame only (no multi-frame lag), so vibrato and
// glissandi do not read as attacks while real hits pass untouched.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "fft.h"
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

// Two ways an onset stands out, and music with a beat shows at least one of them.
// Above the signal's level: an onset must rise by at least this share of the signal's mean
// band level. A steady tone's or noise's frame-to-frame ripple stays under 0.05 of it and the
// onsets of drums reach 0.14 to 0.6, but sustained music (an organ hymn, soft strings) rises by
// as little as 0.05 while a 30 Hz sine ripples by 0.11.
inline constexpr double kOnsetLevelShare = 0.1;
// Above the envelope's bulk: an onset must reach this multiple of the envelope's 90th
// percentile. Ripple and noise are much the same from frame to frame (their strongest frame
// stays under 1.9 times it), while the attacks of music stand out of the quiet between them
// (2.8 times it and more, the hymn included). A beating low chord's swells reach 2.08, so only
// onsets beyond kClearOnsetOverBulk make an answer sure.
inline constexpr double kOnsetOverBulk = 2.0;
inline constexpr double kClearOnsetOverBulk = 2.4;
inline constexpr double kBulkPercentile = 0.9;
// A tempo needs at least two onsets: one lone event has none.
inline constexpr std::size_t kMinOnsets = 2;

// What sounds in a frame, folded into the twelve pitch classes (A is class 0), from the
// spectrum between kChromaMinHz and kChromaMaxHz: where the chords change, so that the level
// decision can tell the beat from the bar.
inline constexpr std::size_t kPitchClasses = 12;
inline constexpr double kChromaMinHz = 150.0;
inline constexpr double kChromaMaxHz = 3000.0;
using Chroma = std::array<float, kPitchClasses>;

// The low spectrum, in semitone bands from kBassMinHz up to kBassMaxHz: where a bass line's
// notes show, so that the level decision can hear on which points of a grid they
// change. Telling a bass's notes apart takes frames of 186 ms (bins 5.4 Hz apart, a semitone
// at 90 Hz); the signal is first decimated by kBassDecimation, through a triangle filter (the
// running mean of kBassDecimation samples, twice) whose nulls fall on the new rate's
// multiples, so that such frames stay cheap.
inline constexpr int kBassDecimation = 16;
inline constexpr int kBassFrameSize = 256;
// A low-spectrum frame is taken at every kBassHopFrames-th envelope frame (23 ms apart): a
// bass note lasts several of them.
inline constexpr std::size_t kBassHopFrames = 2;
inline constexpr double kBassMinHz = 38.0;
inline constexpr double kBassMaxHz = 330.0;
inline constexpr std::size_t kBassBands = 37;
// Band powers become ln(1 + kBassCompression p).
inline constexpr double kBassCompression = 4000.0;
using BassBands = std::array<float, kBassBands>;

struct OnsetEnvelopes {
  std::vector<float> odf;  // onset strength per frame, all bands
  std::vector<float> low;  // onset strength per frame, bands below kLowBandLimitHz
  double fps;              // frames per second
  // Mean over frames of the summed compressed band values: the signal's own level in the
  // units of the flux, against which a steady tone's frame-to-frame ripple is negligible.
  double meanBandLevel;
  std::vector<Chroma> chroma;  // per frame, magnitudes summed by pitch class
  // The low spectrum, powers summed by semitone band: entry j centred where frame
  // j * kBassHopFrames is.
  std::vector<BassBands> bass;
};

// Frames of a signal of `samples` samples: at least one, the last may run past the end.
std::size_t frameCount(std::size_t samples);

// Both envelopes of a signal at the working rate; frame 0 is 0 in both.
OnsetEnvelopes onsetEnvelope(std::span<const float> x);

// onsetEnvelope() of a signal that becomes ready from its start on (being resampled as a file
// is decoded), so that most frames are taken while the rest is still on its way: the same
// values, bit for bit, whatever the pieces.
class OnsetEnvelopeStream {
 public:
  // For a signal of `sampleCount` samples.
  explicit OnsetEnvelopeStream(std::size_t sampleCount);
  // Takes every frame not taken yet that lies within the first `ready` samples of `x` (the
  // whole signal's storage, sampleCount samples, of which only those are written so far).
  void advance(std::span<const float> x, std::size_t ready);
  // Takes the rest of the frames of the complete signal `x` and gives the envelopes.
  OnsetEnvelopes finish(std::span<const float> x);

 private:
  void takeFrame(std::span<const float> x, std::size_t f);
  void advanceBass(std::span<const float> x, std::size_t ready);
  void takeBassFrame(std::size_t f);

  std::size_t sampleCount_;
  std::size_t nextFrame_ = 0;
  OnsetEnvelopes out_;
  std::size_t bandCount_ = 0;
  std::size_t lowBands_ = 0;
  std::vector<double> window_;
  // The filters' non-zero weights laid end to end, with where each band's bins and weights begin.
  std::vector<double> weights_;
  std::vector<std::size_t> firstBin_, firstWeight_;
  std::size_t chromaFirst_ = 0, chromaLast_ = 0;
  std::vector<std::size_t> pitchClass_;
  RealFft fft_;
  std::vector<double> frame_, re_, im_, magnitude_;
  std::vector<float> current_, previous_;
  double levelSum_ = 0.0;
  // The decimated signal, its first nextDecimated_ samples written, and the low spectrum's.
  std::vector<float> decimated_;
  std::size_t nextDecimated_ = 0, nextBassFrame_ = 0;
  RealFft bassFft_;
  std::vector<double> bassWindow_, bassFrame_, bassRe_, bassIm_;
  std::vector<double> decimationWeights_;
  std::size_t bassFirstBin_ = 0;
  std::vector<std::size_t> bassBand_;  // per bin from bassFirstBin_, its band
};

// Separate onsets in the (not normalised) onset envelope: runs of consecutive frames
// whose flux is positive and reaches `threshold`.
std::size_t countOnsetsAbove(const OnsetEnvelopes& envelopes, double threshold);

// Onsets that reach kOnsetLevelShare of the mean band level.
std::size_t countOnsets(const OnsetEnvelopes& envelopes);

// The envelope's bulk: its flux at kBulkPercentile.
double bulkFlux(const OnsetEnvelopes& envelopes);

}  // namespace tolvane
