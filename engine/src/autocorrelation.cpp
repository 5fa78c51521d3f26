/*
 * Turns an onset envelope into tempo proposals. The lag window bounds the search, the
 * autocorrelation is computed far enough to add support from multiples of each lag, and the
 * highest local peaks become BPM as fps * 60 / lag. Expansion to metric levels is a separate step
 * on a list of tempos, and no state is kept between calls.
 */
#include "autocorrelation.h"

#include <algorithm>
#include <cmath>

#include "fft.h"
#include "tempo_range.h"

namespace tolvane {

std::vector<double> gacf(std::span<const float> signal, std::size_t maxLag) {
  const std::size_t length = signal.size();
  // Padding to at least twice the length keeps the circular correlation from wrapping into the
  // lags used: 1000 frames give n = 2048.
  std::size_t n = 4;
  while (n < 2 * length) n *= 2;
  RealFft fft(n);
  std::vector<double> padded(n, 0.0);
  std::copy(signal.begin(), signal.end(), padded.begin());
  std::vector<double> re(fft.bins()), im(fft.bins());
  fft.forward(padded, re, im);
  for (std::size_t k = 0; k < re.size(); ++k) {
    // With the phase dropped, the inverse transform yields a correlation by lag instead of the
    // signal.
    re[k] = std::sqrt(std::sqrt(re[k] * re[k] + im[k] * im[k]));
    im[k] = 0.0;
  }
  fft.inverse(re, im, padded);
  std::vector<double> acf(maxLag + 1, 0.0);
  for (std::size_t lag = 0; lag <= maxLag && lag < n; ++lag) {
    if (length > lag) acf[lag] = padded[lag] / static_cast<double>(length - lag);
  }
  return acf;
}

LagRange lagRange(std::size_t envelopeFrames, double fps) {
  const int minLag = std::max(2, static_cast<int>(std::floor(periodFrames(kBpmMax, fps))));
  // The cast comes before the subtraction, so a tiny envelope gives a negative limit, not a huge
  // unsigned one.
  const int maxLag = std::min(static_cast<int>(envelopeFrames) - 2,
                              static_cast<int>(std::ceil(periodFrames(kBpmMin, fps))));
  return {minLag, maxLag};
}

std::vector<double> acfCandidates(std::span<const float> odf, double fps) {
  const LagRange lags = lagRange(odf.size(), fps);
  // A peak needs a neighbour on both sides; this also stops an empty envelope before size() - 1
  // wraps.
  if (lags.maxLag <= lags.minLag + 1) return {};
  const std::size_t computedLags =
      std::min(odf.size() - 1, static_cast<std::size_t>(4 * lags.maxLag + 4));
  const std::vector<double> acf = gacf(odf, computedLags);
  const auto at = [&](int lag) {
    return static_cast<std::size_t>(lag) < acf.size() ? acf[static_cast<std::size_t>(lag)] : 0.0;
  };
  std::vector<double> enhanced(static_cast<std::size_t>(lags.maxLag) + 1, 0.0);
  for (int l = lags.minLag; l <= lags.maxLag; ++l) {
    enhanced[static_cast<std::size_t>(l)] = at(l) + kHarmonicWeight2 * at(2 * l) +
                                            kHarmonicWeight3 * at(3 * l) +
                                            kHarmonicWeight4 * at(4 * l);
  }
  struct Peak {
    double lag;
    double value;
  };
  std::vector<Peak> peaks;
  for (int l = lags.minLag + 1; l <= lags.maxLag - 1; ++l) {
    const double a = enhanced[static_cast<std::size_t>(l - 1)];
    const double b = enhanced[static_cast<std::size_t>(l)];
    const double c = enhanced[static_cast<std::size_t>(l + 1)];
    // The strict left test counts a flat top once and keeps the parabola's divisor below zero.
    // Values 1, 3, 2 around lag 50 give 50.17.
    if (b > a && b >= c) peaks.push_back({l + 0.5 * (a - c) / (a - 2 * b + c), b});
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Peak& x, const Peak& y) { return x.value > y.value; });
  std::vector<double> bpms;
  for (std::size_t i = 0; i < peaks.size() && i < kMaxAcfCandidates; ++i) {
    bpms.push_back(fps * 60.0 / peaks[i].lag);
  }
  return bpms;
}

std::vector<double> expandOctaves(std::span<const double> bpms) {
  std::vector<double> out;
  for (const double bpm : bpms) {
    for (const double ratio : kLevels) {
      const double v = bpm * ratio;
      if (!inTempoRange(v)) continue;
      // The earlier tempo wins: after 120, 121 is dropped (0.8 %) but 122 stays (1.6 %).
      const bool duplicate = std::any_of(out.begin(), out.end(), [v](double existing) {
        return std::abs(existing - v) / v < kDuplicateTolerance;
      });
      if (!duplicate) out.push_back(v);
    }
  }
  return out;
}

}  // namespace tolvane
