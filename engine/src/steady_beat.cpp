#include "steady_beat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "grid_score.h"
#include "tempo_range.h"

namespace tolvane {

namespace {

// A fractional position among `count` per-frame entries, held at the ends: the entry before it
// and the share of the way to the next.
struct Position {
  std::size_t i;
  double frac;
};
Position positionAt(std::size_t count, double t) {
  const double last = static_cast<double>(count - 1);
  const double clamped = std::clamp(t, 0.0, last);
  const auto i = static_cast<std::size_t>(clamped);
  if (i + 1 >= count) return {count - 1, 0.0};
  return {i, clamped - static_cast<double>(i)};
}

// The entries read between the one before a position and the next (the last one alone at the
// end).
float interpolated(std::span<const float> entries, Position p) {
  if (p.frac == 0.0) return entries[p.i];
  return static_cast<float>(double{entries[p.i]} * (1.0 - p.frac) +
                            double{entries[p.i + 1]} * p.frac);
}

template <std::size_t N>
std::array<float, N> interpolated(std::span<const std::array<float, N>> entries, Position p) {
  if (p.frac == 0.0) return entries[p.i];
  std::array<float, N> out;
  for (std::size_t c = 0; c < N; ++c) {
    out[c] = static_cast<float>(double{entries[p.i][c]} * (1.0 - p.frac) +
                                double{entries[p.i + 1][c]} * p.frac);
  }
  return out;
}

// The tracked beats' clock: frame u of the steady envelopes lies at frame `original(u)` of the
// played ones. Beat k lies at first + k * period on the steady clock and that plus offsets[k] on
// the played one; between beats the clock runs evenly, and before the first and after the last
// it keeps their offsets.
class Clock {
 public:
  Clock(double first, double period, std::vector<double> offsets)
      : first_(first), period_(period), offsets_(std::move(offsets)) {}

  double original(double u) const {
    const double beats = (u - first_) / period_;
    if (beats <= 0) return u + offsets_.front();
    const auto k = static_cast<std::size_t>(beats);
    if (k + 1 >= offsets_.size()) return u + offsets_.back();
    const double frac = beats - static_cast<double>(k);
    return u + offsets_[k] * (1.0 - frac) + offsets_[k + 1] * frac;
  }

 private:
  double first_;
  double period_;
  std::vector<double> offsets_;
};

}  // namespace

std::vector<double> trackBeats(std::span<const float> odf, double periodFrames) {
  const std::size_t n = odf.size();
  const auto shortest =
      static_cast<std::size_t>(std::max(1.0, std::floor(periodFrames * (1.0 - kTrackSlack))));
  const auto longest = static_cast<std::size_t>(std::ceil(periodFrames * (1.0 + kTrackSlack)));
  if (!(periodFrames >= 1.0) || n < 2 * longest) return {};
  std::vector<double> stretchCost(longest + 1, 0.0);
  for (std::size_t d = shortest; d <= longest; ++d) {
    const double stretch = std::log(static_cast<double>(d) / periodFrames);
    stretchCost[d] = kTrackTightness * stretch * stretch;
  }
  std::vector<double> score(n);
  std::vector<std::size_t> previous(n, n);  // n: the first beat
  for (std::size_t t = 0; t < n; ++t) {
    // A track may begin anywhere within the first period.
    double best = t < longest ? 0.0 : -std::numeric_limits<double>::infinity();
    for (std::size_t d = shortest; d <= longest && d <= t; ++d) {
      const double candidate = score[t - d] - stretchCost[d];
      if (candidate > best) {
        best = candidate;
        previous[t] = t - d;
      }
    }
    score[t] = odf[t] + best;
  }
  std::size_t last = n - 1;
  for (std::size_t t = n - longest; t < n; ++t) {
    if (score[t] > score[last]) last = t;
  }
  std::vector<double> beats;
  for (std::size_t t = last; t < n; t = previous[t]) beats.push_back(static_cast<double>(t));
  std::reverse(beats.begin(), beats.end());
  return beats;
}

std::optional<SteadyEnvelopes> steadied(std::span<const float> odf, std::span<const Chroma> chroma,
                                        std::span<const BassBands> bass, double fps, double bpm) {
  if (static_cast<double>(odf.size()) / fps < kMinWanderS) return std::nullopt;
  const double period = periodFrames(bpm, fps);
  const std::vector<double> beats = trackBeats(odf, period);
  const std::size_t count = beats.size();
  if (count < kMinTrackedBeats) return std::nullopt;
  // The even grid nearest the tracked beats (least squares), and their smoothed offsets from it.
  const double meanK = static_cast<double>(count - 1) / 2;
  double meanB = 0.0;
  for (const double beat : beats) meanB += beat;
  meanB /= static_cast<double>(count);
  double covariance = 0.0, variance = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    covariance += (static_cast<double>(k) - meanK) * (beats[k] - meanB);
    variance += (static_cast<double>(k) - meanK) * (static_cast<double>(k) - meanK);
  }
  const double step = covariance / variance;
  const double first = meanB - step * meanK;
  std::vector<double> residuals(count);
  for (std::size_t k = 0; k < count; ++k) {
    residuals[k] = beats[k] - (first + step * static_cast<double>(k));
  }
  std::vector<double> offsets(count);
  double wander = 0.0;
  const auto reach = static_cast<std::size_t>(kWanderSmoothBeats);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t lo = k > reach ? k - reach : 0;
    const std::size_t hi = std::min(count - 1, k + reach);
    double sum = 0.0;
    for (std::size_t j = lo; j <= hi; ++j) sum += residuals[j];
    offsets[k] = sum / static_cast<double>(hi - lo + 1);
    wander = std::max(wander, std::abs(offsets[k]));
  }
  if (wander < kMinWanderFrames) return std::nullopt;

  const Clock clock(first, step, std::move(offsets));
  SteadyEnvelopes out{std::vector<float>(odf.size()), std::vector<Chroma>(chroma.size()),
                      std::vector<BassBands>(bass.size())};
  for (std::size_t u = 0; u < odf.size(); ++u) {
    out.odf[u] = interpolated(odf, positionAt(odf.size(), clock.original(static_cast<double>(u))));
  }
  // A clock that only followed a few uneven beats, or slid between legato onsets, is not the
  // beat's own: it fits the music no better than the even one.
  const double played = scoreAt(odf, fps, bpm, 0.0, 1.0).raw;
  const double steadyBpm = 60.0 * fps / step;
  if (!(scoreAt(out.odf, fps, steadyBpm, 0.0, 1.0).raw >= kMinSteadyGain * played)) {
    return std::nullopt;
  }
  for (std::size_t u = 0; u < chroma.size(); ++u) {
    out.chroma[u] =
        interpolated(chroma, positionAt(chroma.size(), clock.original(static_cast<double>(u))));
  }
  const double hop = static_cast<double>(kBassHopFrames);
  for (std::size_t j = 0; j < bass.size(); ++j) {
    out.bass[j] = interpolated(
        bass, positionAt(bass.size(), clock.original(static_cast<double>(j) * hop) / hop));
  }
  return out;
}

}  // namespace tolvane
