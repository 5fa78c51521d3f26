/*
 * Turns a signal into per-frame onset strength, over all bands and over the low ones, with chroma
 * and, at a coarser step, a low spectrum taken from a decimated copy. The stream can be fed in
 * steps through advance and closed by finish, or run at once by onsetEnvelope. Positions are
 * absolute, so each call takes the signal from its first sample, with at least `ready` samples in
 * it. Frames are taken strictly in order, because each onset compares a frame's bands with those
 * of the frame before.
 */
#include "onset_envelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "filterbank.h"

namespace tolvane {

namespace {

// A periodic Hann window of `size` points.
std::vector<double> hannWindow(int size) {
  std::vector<double> w(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size);
  }
  return w;
}

}  // namespace

// A signal of up to one frame, even an empty one, still gives one frame; in longer ones, a tail
// too short for another hop is left out.
std::size_t frameCount(std::size_t samples) {
  if (samples <= kFrameSize) return 1;
  return (samples - kFrameSize) / kHopSize + 1;
}

OnsetEnvelopes onsetEnvelope(std::span<const float> x) {
  OnsetEnvelopeStream stream(x.size());
  return stream.finish(x);
}

OnsetEnvelopeStream::OnsetEnvelopeStream(std::size_t sampleCount)
    : sampleCount_(sampleCount),
      out_{std::vector<float>(frameCount(sampleCount), 0.0f),
           std::vector<float>(frameCount(sampleCount), 0.0f),
           kFramesPerSecond,
           0.0,
           std::vector<Chroma>(frameCount(sampleCount), Chroma{}),
           std::vector<BassBands>((frameCount(sampleCount) + kBassHopFrames - 1) / kBassHopFrames,
                                  BassBands{})},
      window_(hannWindow(kFrameSize)),
      fft_(kFrameSize),
      frame_(kFrameSize),
      re_(fft_.bins()),
      im_(fft_.bins()),
      magnitude_(fft_.bins()),
      decimated_((sampleCount + kBassDecimation - 1) / kBassDecimation),
      bassFft_(kBassFrameSize),
      bassWindow_(hannWindow(kBassFrameSize)),
      bassFrame_(kBassFrameSize),
      bassRe_(bassFft_.bins()),
      bassIm_(bassFft_.bins()) {
  const std::vector<BandFilter> filters =
      logFilterbank(kFrameSize, kWorkingRateHz, kBandsPerOctave, kFilterbankMinHz,
                    std::min(kFilterbankMaxHz, kWorkingRateHz / 2.0 - kFilterbankNyquistMarginHz));
  // The low bands are counted as a leading run, which relies on the filters coming in ascending
  // frequency; `b < lowBands_` is then the whole test later.
  bandCount_ = filters.size();
  while (lowBands_ < bandCount_ && filters[lowBands_].hz < kLowBandLimitHz) ++lowBands_;

  // Each triangle is 0 at both ends: the per-frame band sums read one contiguous array and
  // skip no-op terms.
  firstBin_.resize(bandCount_);
  // The extra entry closes the last band: band b's weights run from firstWeight_[b] up to
  // firstWeight_[b + 1].
  firstWeight_.resize(bandCount_ + 1);
  for (std::size_t b = 0; b < bandCount_; ++b) {
    const BandFilter& filter = filters[b];
    std::size_t first = 0, last = filter.weights.size();
    while (first < last && filter.weights[first] == 0.0f) ++first;
    while (last > first && filter.weights[last - 1] == 0.0f) --last;
    // The skipped leading zeros must move the starting bin as well, or the weights would meet the
    // wrong magnitudes. A filter of zeros only keeps no weights and its band stays at 0.
    firstBin_[b] = static_cast<std::size_t>(filter.startBin) + first;
    firstWeight_[b] = weights_.size();
    weights_.insert(weights_.end(), filter.weights.begin() + static_cast<std::ptrdiff_t>(first),
                    filter.weights.begin() + static_cast<std::ptrdiff_t>(last));
  }
  firstWeight_[bandCount_] = weights_.size();

  // Each bin between the chroma limits adds to the pitch class nearest its centre.
  const double binHz = static_cast<double>(kWorkingRateHz) / kFrameSize;
  chromaFirst_ = static_cast<std::size_t>(std::ceil(kChromaMinHz / binHz));
  chromaLast_ = static_cast<std::size_t>(std::floor(kChromaMaxHz / binHz));
  pitchClass_.assign(chromaLast_ + 1, 0);
  for (std::size_t k = chromaFirst_; k <= chromaLast_; ++k) {
    // Counted from 440 Hz, so class 0 is A. The remainder of a negative number is negative in C++,
    // hence the added 12: 262 Hz is -9 semitones, which becomes class 3.
    const long semitones = std::lround(12.0 * std::log2(static_cast<double>(k) * binHz / 440.0));
    pitchClass_[k] = static_cast<std::size_t>(((semitones % 12) + 12) % 12);
  }
  current_.resize(bandCount_);
  previous_.resize(bandCount_);

  const double bassBinHz = static_cast<double>(kWorkingRateHz) / kBassDecimation / kBassFrameSize;
  for (std::size_t k = 1; k < bassFft_.bins(); ++k) {
    const double hz = static_cast<double>(k) * bassBinHz;
    if (hz < kBassMinHz) continue;
    // Rounds to the nearest semitone above kBassMinHz. The bins kept are consecutive, so entry i
    // of bassBand_ belongs to bin bassFirstBin_ + i.
    const auto band = static_cast<std::size_t>(std::floor(12.0 * std::log2(hz / kBassMinHz) + 0.5));
    if (hz >= kBassMaxHz || band >= kBassBands) break;
    if (bassBand_.empty()) bassFirstBin_ = k;
    bassBand_.push_back(band);
  }
  // A triangular low-pass whose weights sum to 1, so a steady level passes unchanged: for a
  // decimation of 4 they are 1, 2, 3, 4, 3, 2, 1 sixteenths.
  for (int k = -(kBassDecimation - 1); k < kBassDecimation; ++k) {
    decimationWeights_.push_back(static_cast<double>(kBassDecimation - std::abs(k)) /
                                 (kBassDecimation * kBassDecimation));
  }
}

// Takes each frame once its last sample is in, and resumes where the previous call stopped.
// Capping the end at sampleCount_ lets a frame that reaches past the signal be taken once
// everything has arrived.
void OnsetEnvelopeStream::advance(std::span<const float> x, std::size_t ready) {
  const std::size_t frames = out_.odf.size();
  while (nextFrame_ < frames &&
         std::min(nextFrame_ * kHopSize + kFrameSize, sampleCount_) <= ready) {
    takeFrame(x, nextFrame_++);
  }
  advanceBass(x, ready);
}

void OnsetEnvelopeStream::advanceBass(std::span<const float> x, std::size_t ready) {
  constexpr std::size_t kSide = kBassDecimation - 1;
  while (nextDecimated_ < decimated_.size()) {
    const std::size_t centre = nextDecimated_ * kBassDecimation;
    if (std::min(centre + kSide + 1, sampleCount_) > ready) break;
    // The samples beyond either end count as silence.
    const std::size_t first = centre < kSide ? kSide - centre : 0;
    // Weight k meets sample centre + k - kSide, so these bounds keep the index within the signal.
    // The centre lies below sampleCount_, as decimated_ has one entry per started group of
    // samples.
    const std::size_t last = std::min(2 * kSide + 1, sampleCount_ + kSide - centre);
    double sum = 0.0;
    for (std::size_t k = first; k < last; ++k) {
      sum += decimationWeights_[k] * x[centre + k - kSide];
    }
    decimated_[nextDecimated_++] = static_cast<float>(sum);
  }
  const std::size_t frames = out_.bass.size();
  while (nextBassFrame_ < frames) {
    // The frame is centred on its envelope frame's centre.
    const std::size_t centre =
        (nextBassFrame_ * kBassHopFrames * kHopSize + kFrameSize / 2) / kBassDecimation;
    // A frame waits for the decimated samples up to its right edge, or up to the last one there
    // will be.
    const std::size_t last = std::min(centre + kBassFrameSize / 2, decimated_.size());
    if (last > nextDecimated_) break;
    takeBassFrame(nextBassFrame_++);
  }
}

// Needs the whole signal and may be called only once, since it moves the results out. The mean
// level is per frame, summed over the bands, not averaged over them.
OnsetEnvelopes OnsetEnvelopeStream::finish(std::span<const float> x) {
  advance(x, sampleCount_);
  out_.meanBandLevel = levelSum_ / static_cast<double>(out_.odf.size());
  return std::move(out_);
}

void OnsetEnvelopeStream::takeBassFrame(std::size_t f) {
  // Signed, because a frame near the beginning may start before sample 0; positions outside the
  // decimated signal read as silence.
  const auto centre =
      static_cast<long long>((f * kBassHopFrames * kHopSize + kFrameSize / 2) / kBassDecimation);
  const long long start = centre - kBassFrameSize / 2;
  const auto count = static_cast<long long>(decimated_.size());
  for (std::size_t i = 0; i < bassFrame_.size(); ++i) {
    const long long j = start + static_cast<long long>(i);
    bassFrame_[i] =
        j >= 0 && j < count ? decimated_[static_cast<std::size_t>(j)] * bassWindow_[i] : 0.0;
  }
  bassFft_.forward(bassFrame_, bassRe_, bassIm_);
  std::array<double, kBassBands> power{};
  for (std::size_t i = 0; i < bassBand_.size(); ++i) {
    const std::size_t k = bassFirstBin_ + i;
    power[bassBand_[i]] += bassRe_[k] * bassRe_[k] + bassIm_[k] * bassIm_[k];
  }
  for (std::size_t b = 0; b < kBassBands; ++b) {
    if (power[b] > 0) out_.bass[f][b] = static_cast<float>(std::log1p(kBassCompression * power[b]));
  }
}

void OnsetEnvelopeStream::takeFrame(std::span<const float> x, std::size_t f) {
  const std::size_t first = f * kHopSize;
  // Falls short of a full frame only when the whole signal does; the rest is then filled with
  // zeros.
  const std::size_t available =
      first < sampleCount_ ? std::min<std::size_t>(kFrameSize, sampleCount_ - first) : 0;
  for (std::size_t i = 0; i < available; ++i) frame_[i] = x[first + i] * window_[i];
  std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(available), frame_.end(), 0.0);
  fft_.forward(frame_, re_, im_);
  for (std::size_t k = 0; k < magnitude_.size(); ++k) {
    magnitude_[k] = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
  }
  std::array<double, kPitchClasses> classes{};
  for (std::size_t k = chromaFirst_; k <= chromaLast_; ++k)
    classes[pitchClass_[k]] += magnitude_[k];
  for (std::size_t c = 0; c < kPitchClasses; ++c)
    out_.chroma[f][c] = static_cast<float>(classes[c]);
  double level = 0.0;
  for (std::size_t b = 0; b < bandCount_; ++b) {
    const double* bins = magnitude_.data() + firstBin_[b];
    const double* w = weights_.data() + firstWeight_[b];
    const std::size_t count = firstWeight_[b + 1] - firstWeight_[b];
    double s = 0.0;
    for (std::size_t k = 0; k < count; ++k) s += w[k] * bins[k];
    // The added 1 maps silence to 0, and for loud bands the logarithm makes a rise depend on the
    // ratio of magnitudes rather than on their difference.
    current_[b] = static_cast<float>(std::log(1.0 + kCompression * s));
    level += current_[b];
  }
  levelSum_ += level;
  // The first frame has nothing to rise from, so its onset values keep their initial 0.
  if (f > 0) {
    double onset = 0.0, low = 0.0;
    for (std::size_t b = 0; b < bandCount_; ++b) {
      const std::size_t below = b == 0 ? 0 : b - 1;
      const std::size_t above = b + 1 < bandCount_ ? b + 1 : b;
      // A band must exceed its neighbours' earlier levels too, so a partial sliding into the next
      // band is not taken for an onset: with 3.0, 0.5 and 0.2 before, a middle band now at 2.5
      // adds nothing, though it grew by 2.0.
      const float reference = std::max({previous_[below], previous_[b], previous_[above]});
      const float rise = current_[b] - reference;
      if (rise > 0) {
        onset += rise;
        if (b < lowBands_) low += rise;
      }
    }
    out_.odf[f] = static_cast<float>(onset);
    out_.low[f] = static_cast<float>(low);
  }
  // This frame's bands become the next one's reference; the other buffer is fully overwritten
  // before it is read.
  std::swap(current_, previous_);
}

// Counts runs of frames at or above the threshold, not frames: 0, 5, 6, 1, 7 against 4 gives two
// onsets. The test for flux above 0 keeps silence from counting when the threshold is 0.
std::size_t countOnsetsAbove(const OnsetEnvelopes& envelopes, double threshold) {
  std::size_t onsets = 0;
  bool inOnset = false;
  for (const float flux : envelopes.odf) {
    const bool rising = flux > 0 && flux >= threshold;
    if (rising && !inOnset) ++onsets;
    inOnset = rising;
  }
  return onsets;
}

std::size_t countOnsets(const OnsetEnvelopes& envelopes) {
  return countOnsetsAbove(envelopes, kOnsetLevelShare * envelopes.meanBandLevel);
}

double bulkFlux(const OnsetEnvelopes& envelopes) {
  if (envelopes.odf.empty()) return 0.0;
  std::vector<float> sorted = envelopes.odf;
  // The rank is rounded down: at a percentile of 0.5, four values would give index 1, the lower of
  // the middle two. The selection reorders its input, so it works on a copy.
  const auto at =
      static_cast<std::size_t>(kBulkPercentile * static_cast<double>(sorted.size() - 1));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  return sorted[at];
}

}  // namespace tolvane
