#include "onset_envelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "fft.h"
#include "filterbank.h"

namespace tolvane {

std::size_t frameCount(std::size_t samples) {
  if (samples <= kFrameSize) return 1;
  return (samples - kFrameSize) / kHopSize + 1;
}

OnsetEnvelopes onsetEnvelope(std::span<const float> x) {
  const std::size_t frames = frameCount(x.size());
  OnsetEnvelopes out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f),
                     kFramesPerSecond, 0.0, std::vector<Chroma>(frames, Chroma{})};

  const std::vector<BandFilter> filters =
      logFilterbank(kFrameSize, kWorkingRateHz, kBandsPerOctave, kFilterbankMinHz,
                    std::min(kFilterbankMaxHz, kWorkingRateHz / 2.0 - kFilterbankNyquistMarginHz));
  const std::size_t bandCount = filters.size();
  std::size_t lowBands = 0;
  while (lowBands < bandCount && filters[lowBands].hz < kLowBandLimitHz) ++lowBands;

  std::vector<double> window(kFrameSize);
  for (int i = 0; i < kFrameSize; ++i) {
    window[static_cast<std::size_t>(i)] =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrameSize);
  }

  // The filters' non-zero weights laid end to end (each triangle is 0 at both ends), so
  // the per-frame band sums read one contiguous array and skip no-op terms.
  std::vector<double> weights;
  std::vector<std::size_t> firstBin(bandCount), firstWeight(bandCount + 1);
  for (std::size_t b = 0; b < bandCount; ++b) {
    const BandFilter& filter = filters[b];
    std::size_t first = 0, last = filter.weights.size();
    while (first < last && filter.weights[first] == 0.0f) ++first;
    while (last > first && filter.weights[last - 1] == 0.0f) --last;
    firstBin[b] = static_cast<std::size_t>(filter.startBin) + first;
    firstWeight[b] = weights.size();
    weights.insert(weights.end(), filter.weights.begin() + static_cast<std::ptrdiff_t>(first),
                   filter.weights.begin() + static_cast<std::ptrdiff_t>(last));
  }
  firstWeight[bandCount] = weights.size();

  // Each bin between the chroma limits adds to the pitch class nearest its centre.
  const double binHz = static_cast<double>(kWorkingRateHz) / kFrameSize;
  const auto chromaFirst = static_cast<std::size_t>(std::ceil(kChromaMinHz / binHz));
  const auto chromaLast = static_cast<std::size_t>(std::floor(kChromaMaxHz / binHz));
  std::vector<std::size_t> pitchClass(chromaLast + 1, 0);
  for (std::size_t k = chromaFirst; k <= chromaLast; ++k) {
    const long semitones = std::lround(12.0 * std::log2(static_cast<double>(k) * binHz / 440.0));
    pitchClass[k] = static_cast<std::size_t>(((semitones % 12) + 12) % 12);
  }

  RealFft fft(kFrameSize);
  std::vector<double> frame(kFrameSize), re(fft.bins()), im(fft.bins()), magnitude(fft.bins());
  std::vector<float> current(bandCount), previous(bandCount);
  double levelSum = 0.0;

  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t first = f * kHopSize;
    const std::size_t available =
        first < x.size() ? std::min<std::size_t>(kFrameSize, x.size() - first) : 0;
    for (std::size_t i = 0; i < available; ++i) frame[i] = x[first + i] * window[i];
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(available), frame.end(), 0.0);
    fft.forward(frame, re, im);
    for (std::size_t k = 0; k < magnitude.size(); ++k) {
      magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    }
    std::array<double, kPitchClasses> classes{};
    for (std::size_t k = chromaFirst; k <= chromaLast; ++k) classes[pitchClass[k]] += magnitude[k];
    for (std::size_t c = 0; c < kPitchClasses; ++c)
      out.chroma[f][c] = static_cast<float>(classes[c]);
    double level = 0.0;
    for (std::size_t b = 0; b < bandCount; ++b) {
      const double* bins = magnitude.data() + firstBin[b];
      const double* w = weights.data() + firstWeight[b];
      const std::size_t count = firstWeight[b + 1] - firstWeight[b];
      double s = 0.0;
      for (std::size_t k = 0; k < count; ++k) s += w[k] * bins[k];
      current[b] = static_cast<float>(std::log(1.0 + kCompression * s));
      level += current[b];
    }
    levelSum += level;
    if (f > 0) {
      double onset = 0.0, low = 0.0;
      for (std::size_t b = 0; b < bandCount; ++b) {
        const std::size_t below = b == 0 ? 0 : b - 1;
        const std::size_t above = b + 1 < bandCount ? b + 1 : b;
        const float reference = std::max({previous[below], previous[b], previous[above]});
        const float rise = current[b] - reference;
        if (rise > 0) {
          onset += rise;
          if (b < lowBands) low += rise;
        }
      }
      out.odf[f] = static_cast<float>(onset);
      out.low[f] = static_cast<float>(low);
    }
    std::swap(current, previous);
  }
  out.meanBandLevel = levelSum / static_cast<double>(frames);
  return out;
}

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
  const auto at =
      static_cast<std::size_t>(kBulkPercentile * static_cast<double>(sorted.size() - 1));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  return sorted[at];
}

}  // namespace tolvane
