/*
 * Measures how strongly an onset envelope supports a tempo by laying evenly spaced grids over it
 * and keeping the best phase. gridScoreOf turns the tempo into a period in frames and chooses the
 * phase steps and segments, and segScoreOf compares the phases of one stretch. sumPhases gathers
 * even and odd beats apart, so the alternation measure comes out of the same pass as the score.
 * The candidate functions then multiply the raw score by the tempo prior and an alternation
 * factor. Float and double envelopes share the templates, with thin public overloads on top.
 */
#include "grid_score.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "double_pair.h"
#include "tempo_range.h"

namespace tolvane {

namespace {

// Sums of one block of up to kMaxPhaseSteps phases. All points of all phases form one
// fine grid, so walking beats outermost and phases innermost reads the envelope in order.
// Only the first `phases` entries are used and cleared: grids are measured hundreds of
// thousands of times per analysis, and clearing all of them cost more than the sums.
struct PhaseSums {
  // Interpolated envelope values at beats 0, 2, 4 and so on, by phase.
  std::array<double, kMaxPhaseSteps> even;
  std::array<double, kMaxPhaseSteps> odd;
  // Points of both kinds together; the even and odd counts are derived from it.
  std::array<int, kMaxPhaseSteps> count;
};

// Linear interpolation, so t = 2.25 gives 0.75 env[2] + 0.25 env[3]. It reads env[i + 1], so t
// must be non-negative and lie below the last index; the limit of toFrame - 1 in segScoreOf keeps
// to that.
template <typename Sample>
inline double interpolate(const Sample* env, double t) {
  const int i = static_cast<int>(t);
  const double frac = t - i;
  return env[i] * (1.0 - frac) + env[i + 1] * frac;
}

// The points of one beat for every phase of a block, added to the phases' sums.
template <typename Sample>
inline void addPoints(const Sample* env, const double* base, int phases, double offset,
                      double* acc) {
  // Declared outside the paired loop so that the scalar loop picks up an odd last phase, or does
  // all of them where there is no DoublePair.
  int p = 0;
#ifdef TOLVANE_HAS_DOUBLE_PAIR
  // Two phases at a time, each lane doing what interpolate() does.
  for (; p + 2 <= phases; p += 2) {
    const DoublePair t = loadValues<DoublePair>(base + p) + offset;
    const int i0 = static_cast<int>(t[0]);
    const int i1 = static_cast<int>(t[1]);
    const DoublePair frac = t - DoublePair{static_cast<double>(i0), static_cast<double>(i1)};
    const DoublePair at{static_cast<double>(env[i0]), static_cast<double>(env[i1])};
    const DoublePair next{static_cast<double>(env[i0 + 1]), static_cast<double>(env[i1 + 1])};
    storeValues(acc + p, loadValues<DoublePair>(acc + p) + (at * (1.0 - frac) + next * frac));
  }
#endif
  for (; p < phases; ++p) acc[p] += interpolate(env, base[p] + offset);
}

// Relies on base being ascending and on phases being at least 1. With bases 0 and 6, period 10 and
// limit 25, beats 0 and 1 fit both phases; beat 2 lies at 20 and 26, so the tail adds it to the
// first phase alone and the counts end as 3 and 2.
template <typename Sample>
void sumPhases(const Sample* env, const double* base, int phases, double period, double limit,
               PhaseSums& sums) {
  const double lastBase = base[phases - 1];
  int beat = 0;
  // Beats at which every phase of the block still lies before the limit.
  for (;; ++beat) {
    // Multiplied afresh for each beat, so rounding errors do not pile up along a long envelope.
    const double offset = beat * period;
    if (!(lastBase + offset < limit)) break;
    addPoints(env, base, phases, offset, (beat & 1) ? sums.odd.data() : sums.even.data());
  }
  for (int p = 0; p < phases; ++p) sums.count[p] = beat;
  // The tail, where later phases run out first.
  for (;; ++beat) {
    const double offset = beat * period;
    if (!(base[0] + offset < limit)) break;
    double* acc = (beat & 1) ? sums.odd.data() : sums.even.data();
    for (int p = 0; p < phases; ++p) {
      const double t = base[p] + offset;
      // Bases ascend, so every later phase is past the limit too.
      if (!(t < limit)) break;
      acc[p] += interpolate(env, t);
      ++sums.count[p];
    }
  }
}

template <typename Sample>
GridMeasure segScoreOf(std::span<const Sample> env, double fromFrame, double toFrame,
                       double periodFrames, int steps) {
  GridMeasure best{0.0, 0.0, 1.0};
  // Below any mean of a non-negative envelope, so a silent stretch still yields a measured grid.
  // The comparison is strict, and among equal phases the earliest stays.
  double bestValue = -1.0;
  const double limit = toFrame - 1;
  PhaseSums sums;
  std::array<double, kMaxPhaseSteps> phase;
  std::array<double, kMaxPhaseSteps> base;
  for (int first = 0; first < steps; first += kMaxPhaseSteps) {
    const int phases = std::min(kMaxPhaseSteps, steps - first);
    for (std::size_t p = 0; p < static_cast<std::size_t>(phases); ++p) {
      phase[p] = periodFrames * (first + static_cast<int>(p)) / steps;
      base[p] = fromFrame + phase[p];
    }
    std::fill_n(sums.even.begin(), phases, 0.0);
    std::fill_n(sums.odd.begin(), phases, 0.0);
    std::fill_n(sums.count.begin(), phases, 0);
    // A stretch too short for even the first phase leaves the counts at 0, and the loop below
    // skips those phases.
    if (base[0] < limit) sumPhases(env.data(), base.data(), phases, periodFrames, limit, sums);
    for (int p = 0; p < phases; ++p) {
      const int count = sums.count[static_cast<std::size_t>(p)];
      if (count < kMinGridPoints) continue;
      const double even = sums.even[static_cast<std::size_t>(p)];
      const double odd = sums.odd[static_cast<std::size_t>(p)];
      const double value = (even + odd) / count;
      if (value > bestValue) {
        bestValue = value;
        // Beats are numbered from 0, so the even ones get the extra point: 5 points split into 3
        // and 2.
        const int evenCount = (count + 1) / 2;
        const int oddCount = count / 2;
        const double evenMean = even / evenCount;
        const double oddMean = oddCount > 0 ? odd / oddCount : 0.0;
        const double larger = std::max(evenMean, oddMean);
        best = {value, phase[static_cast<std::size_t>(p)],
                larger > 0 ? std::min(evenMean, oddMean) / larger : 1.0};
      }
    }
  }
  return best;
}

template <typename Sample>
GridMeasure gridScoreOf(std::span<const Sample> odf, double fps, double bpm, double segmentS) {
  const double period = periodFrames(bpm, fps);
  const double length = static_cast<double>(odf.size());
  // The negated comparisons also turn away a NaN period. Past this line at least two periods fit
  // into the envelope.
  if (!(period > 1.0) || !(2.0 * period < length)) return {0.0, 0.0, std::nullopt};
  // Two steps per frame of period, then clamped: a period of 30 frames gives 60 steps, one of 60
  // frames gives 96 instead of 120.
  const int steps = std::max(
      kMinPhaseSteps, std::min(kMaxPhaseSteps, static_cast<int>(std::floor(2 * period + 0.5))));
  const double segment = std::max(kMinSegmentBeats * period, segmentS * fps);
  if (segmentS == 0 || !(segment < length)) return segScoreOf(odf, 0.0, length, period, steps);

  double scoreSum = 0.0, altSum = 0.0, firstPhase = 0.0;
  int segments = 0;
  for (int index = 0;; ++index) {
    const double start = index * segment;
    // A remainder of two periods or less is left out. Index 0 passes because of the check at the
    // top, so segments is at least 1 in the divisions below.
    if (!(start + 2.0 * period < length)) break;
    const GridMeasure m = segScoreOf(odf, start, std::min(length, start + segment), period, steps);
    // The first segment starts at frame 0, so its phase also counts from the start of the
    // envelope; later segments have phases relative to their own starts.
    if (segments == 0) firstPhase = m.phaseFrames;
    scoreSum += m.score;
    altSum += m.alt.value_or(1.0);
    ++segments;
  }
  return {scoreSum / segments, firstPhase, altSum / segments};
}

template <typename Sample>
Candidate scoreAtOf(std::span<const Sample> odf, double fps, double bpm, double segmentS,
                    double altFactor) {
  const GridMeasure m = gridScoreOf(odf, fps, bpm, segmentS);
  return {bpm, m.score * tempoPrior(bpm) * altFactor, m.score, m.phaseFrames, altFactor};
}

}  // namespace

GridMeasure segScore(std::span<const float> env, double fromFrame, double toFrame,
                     double periodFrames, int steps) {
  return segScoreOf(env, fromFrame, toFrame, periodFrames, steps);
}

GridMeasure gridScore(std::span<const float> odf, double fps, double bpm, double segmentS) {
  return gridScoreOf(odf, fps, bpm, segmentS);
}

GridMeasure gridScore(std::span<const double> odf, double fps, double bpm, double segmentS) {
  return gridScoreOf(odf, fps, bpm, segmentS);
}

// A Gaussian over octaves, 1 at the centre. One octave away, at 62.5 or 250, d is 1.11 and the
// prior about 0.54.
double tempoPrior(double bpm) {
  const double d = std::log2(bpm / kPriorCentreBpm) / kPriorWidthOctaves;
  return std::exp(-d * d / 2.0);
}

// A grid whose weaker beats average half the stronger ones gets 0.5^1.2, about 0.44; an even grid
// or a missing measurement gets 1.
double altPenalty(std::optional<double> alt) {
  return std::pow(alt.value_or(1.0), kAlternationExponent);
}

Candidate scoreAt(std::span<const float> odf, double fps, double bpm, double segmentS,
                  double altFactor) {
  return scoreAtOf(odf, fps, bpm, segmentS, altFactor);
}

Candidate scoreAt(std::span<const double> odf, double fps, double bpm, double segmentS,
                  double altFactor) {
  return scoreAtOf(odf, fps, bpm, segmentS, altFactor);
}

Candidate fullScore(std::span<const float> odf, double fps, double bpm,
                    std::optional<double> altFactor) {
  const GridMeasure whole = gridScore(odf, fps, bpm, 0.0);
  // A factor given by the caller saves the second, segmented measurement. Otherwise only the
  // alternation comes from the segments; score and phase stay those of the whole envelope.
  const double factor =
      altFactor ? *altFactor : altPenalty(gridScore(odf, fps, bpm, kAlternationSegmentS).alt);
  return {bpm, whole.score * tempoPrior(bpm) * factor, whole.score, whole.phaseFrames, factor};
}

}  // namespace tolvane
