/*
 * Decides which multiple or fraction of a leading tempo is the beat. chooseLevel measures a
 * candidate at each ratio, levelFeatures gathers evidence for it from the onset envelope, the
 * chroma and the bass, and levelDecision weighs that into one number to which an earlier reading
 * may add its word. The highest decision wins, and its distance to the nearest rival becomes the
 * margin. Levels, features and earlier words are kept in parallel lists that match by index only
 * until the levels are sorted, so whatever needs the features has to come before that.
 */
#include "metric_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "tempo_range.h"
#include "tempo_search.h"

namespace tolvane {

namespace {

// How far a signal of this length lets the chord changes and the bass line count, 0 to 1.
double lengthTrust(double seconds) {
  // A linear ramp: 0 up to kChangeMinS, 0.5 midway, 1 from kChangeFullS on.
  return std::clamp((seconds - kChangeMinS) / (kChangeFullS - kChangeMinS), 0.0, 1.0);
}

// Keeps the logarithm of an empty grid's score finite.
constexpr double kScoreFloor = 1e-6;

}  // namespace

// Averages the envelope at the grid points, overall and by the point's number modulo 2 and 3. With
// 46 frames, period 10 and phase 0 the points are 0 to 40, so the twos hold 3 and 2 points and the
// threes 2, 2 and 1. The period must be positive for the walk to reach the limit; the phase may
// exceed a period, as it does for some halfway grids.
GridMeans gridMeans(std::span<const float> env, double period, double phase) {
  std::array<double, 2> twoSums{};
  std::array<double, 3> threeSums{};
  std::array<int, 2> twoCounts{};
  std::array<int, 3> threeCounts{};
  double sum = 0.0;
  int count = 0;
  const double limit = static_cast<double>(env.size()) - 1;
  for (int k = 0;; ++k) {
    const double t = phase + k * period;
    if (!(t < limit)) break;
    // Skipped points still advance k, so the classes follow the grid's numbering and not the
    // number of points read.
    if (t < 0) continue;
    const auto i = static_cast<std::size_t>(t);
    const double frac = t - static_cast<double>(i);
    const double v = env[i] * (1.0 - frac) + env[i + 1] * frac;
    sum += v;
    ++count;
    twoSums[static_cast<std::size_t>(k % 2)] += v;
    ++twoCounts[static_cast<std::size_t>(k % 2)];
    threeSums[static_cast<std::size_t>(k % 3)] += v;
    ++threeCounts[static_cast<std::size_t>(k % 3)];
  }
  GridMeans m;
  if (count == 0) return m;
  m.count = count;
  m.all = sum / count;
  // A class without points takes the overall mean, so that it looks neither weak nor strong in a
  // ratio.
  for (std::size_t j = 0; j < 2; ++j) m.twos[j] = twoCounts[j] ? twoSums[j] / twoCounts[j] : m.all;
  for (std::size_t j = 0; j < 3; ++j) {
    m.threes[j] = threeCounts[j] ? threeSums[j] / threeCounts[j] : m.all;
  }
  return m;
}

namespace {

// Equal means give 0. The floor on both sides damps ratios between very small means, which would
// otherwise swing widely.
double logRatio(double a, double b) {
  return std::log((a + kLevelFloor) / (b + kLevelFloor));
}

// The fractions of a beat other than its half at which music divides it: sixteenths, triplets,
// swung eighths and dotted eighths.
constexpr std::array<double, 4> kSubdivisions{0.25, 1.0 / 3, 2.0 / 3, 0.75};

// See LevelFeatures::subdivision; `beats` and `halfway` are the grid's means at its points and
// halfway between them.
double subdivision(std::span<const float> odf, double fps, const Candidate& level, double period,
                   double beats, double halfway) {
  // Half of such a tempo would lie below kBpmMin; the feature then says nothing.
  if (level.bpm < 2 * kBpmMin) return 0.0;
  // Starting from the halfway mean makes this the strongest of five positions, of which only four
  // need a new walk over the envelope.
  double strongest = halfway;
  for (const double at : kSubdivisions) {
    strongest = std::max(strongest, gridMeans(odf, period, level.phaseFrames + at * period).all);
  }
  return lengthTrust(static_cast<double>(odf.size()) / fps) * logRatio(strongest, beats);
}

template <std::size_t N>
double weakestToStrongest(const std::array<double, N>& means) {
  // The result is 0 when all classes are equally strong and falls further below 0 the weaker the
  // weakest one is.
  const auto [lo, hi] = std::minmax_element(means.begin(), means.end());
  return logRatio(*lo, *hi);
}

// Each whole beat of a grid: per pitch class the median over the beat's frames, so that a
// drum hit, a few frames long, does not count while a held chord does; then scaled to unit
// length. `held` gets the medians' total over the means' total.
std::vector<Chroma> beatChromas(std::span<const Chroma> chroma, double period, double phase,
                                double& held) {
  std::vector<Chroma> beats;
  held = 0.0;
  // A period of one frame or more puts at least one frame into each beat, which the median below
  // needs. A negative phase could not be cast to an index, and the negated tests also refuse NaN.
  if (!(period >= 1.0) || !(phase >= 0.0)) return beats;
  double medians = 0.0, means = 0.0;
  std::vector<float> values;
  // Only beats that end inside the signal count: 100 frames at period 30 and phase 0 give the
  // starts 0, 30 and 60.
  const double limit = static_cast<double>(chroma.size()) - period;
  for (double start = phase; start < limit;
       start = phase + static_cast<double>(beats.size()) * period) {
    const auto first = static_cast<std::size_t>(start);
    const auto last = static_cast<std::size_t>(start + period);
    std::array<double, kPitchClasses> median{};
    for (std::size_t c = 0; c < kPitchClasses; ++c) {
      values.clear();
      for (std::size_t f = first; f < last; ++f) values.push_back(chroma[f][c]);
      for (const float v : values) means += v / static_cast<double>(values.size());
      // With an even number of frames this is the upper of the two middle values, index 2 of 4.
      // nth_element reorders values, which are refilled for the next pitch class.
      const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
      std::nth_element(values.begin(), middle, values.end());
      median[c] = *middle;
      medians += *middle;
    }
    double norm = 0.0;
    for (const double v : median) norm += v * v;
    norm = std::sqrt(norm);
    Chroma beat{};
    // A silent beat stays all zero, so its dot product with any neighbour is 0 and beatChanges
    // reads a full change of 1.
    if (norm > 0) {
      for (std::size_t c = 0; c < kPitchClasses; ++c)
        beat[c] = static_cast<float>(median[c] / norm);
    }
    // Silent beats are pushed too: the loop derives its next start from beats.size() and would not
    // advance otherwise, and gathered() needs the beats' numbering without gaps.
    beats.push_back(beat);
  }
  if (means > 0) held = medians / means;
  return beats;
}

// The changes from each beat to the next, gathered by the beat's number counted in `groups`.
double gathered(std::span<const double> changes, std::size_t groups) {
  // At least two changes per group keep the divisions by counts below off zero.
  if (changes.size() + 1 < kMinChangeBeats || changes.size() < 2 * groups) return 0.0;
  std::vector<double> sums(groups, 0.0);
  std::vector<int> counts(groups, 0);
  double total = 0.0;
  for (std::size_t k = 1; k <= changes.size(); ++k) {
    // changes[k - 1] leads into beat k, so a group's number is that of the beat the change arrives
    // on. Nothing leads into beat 0.
    sums[k % groups] += changes[k - 1];
    ++counts[k % groups];
    total += changes[k - 1];
  }
  std::vector<double> means(groups);
  for (std::size_t j = 0; j < groups; ++j) means[j] = sums[j] / counts[j];
  const auto strongest = std::max_element(means.begin(), means.end());
  double others = 0.0;
  for (auto it = means.begin(); it != means.end(); ++it) {
    if (it != strongest) others += *it;
  }
  others /= static_cast<double>(groups - 1);
  // How far the strongest group stands above the others, relative to the average change. Changes
  // alternating between 0.1 and 0.5, taken in twos, give 0.4 over 0.3 plus the floor.
  return (*strongest - others) / (total / static_cast<double>(changes.size()) + kChangeFloor);
}

}  // namespace

BeatChanges beatChanges(std::span<const Chroma> chroma, double period, double phase) {
  BeatChanges out;
  double held = 0.0;
  const std::vector<Chroma> beats = beatChromas(chroma, period, phase, held);
  // A ramp from 0 at kHeldFloor to 1 at kHeldFull: the more the medians fall short of the means,
  // the more of the chroma comes from short hits and not from held notes.
  out.heldTrust = std::clamp((held - kHeldFloor) / (kHeldFull - kHeldFloor), 0.0, 1.0);
  for (std::size_t k = 1; k < beats.size(); ++k) {
    double dot = 0.0;
    for (std::size_t c = 0; c < kPitchClasses; ++c) {
      dot += static_cast<double>(beats[k][c]) * beats[k - 1][c];
    }
    // The beats have unit length, so the dot product is their cosine and an unchanged chord gives
    // 0.
    out.intoBeat.push_back(1.0 - dot);
  }
  return out;
}

ChordChanges chordChanges(std::span<const Chroma> chroma, double fps, double period, double phase) {
  ChordChanges out;
  const double seconds = static_cast<double>(chroma.size()) / fps;
  // Too short a signal is not trusted whatever its chords do: nothing to measure.
  if (!(seconds > kChangeMinS)) return out;
  const BeatChanges changes = beatChanges(chroma, period, phase);
  // A product, so either a short signal or chords that are not held is enough to silence the
  // changes in levelDecision.
  out.trust = changes.heldTrust * lengthTrust(seconds);
  out.inTwos = gathered(changes.intoBeat, 2);
  out.inFours = gathered(changes.intoBeat, 4);
  return out;
}

// running_ is a flat table of entries_ + 1 rows, in which row f holds the sums of all entries
// before f and row 0 is zero. The sum over any stretch is then the difference of two rows,
// whatever its length.
template <std::size_t Bands>
ChangesAcross<Bands>::ChangesAcross(std::span<const std::array<float, Bands>> values,
                                    std::size_t hopFrames)
    : entries_(values.size()), hopFrames_(hopFrames) {
  running_.reserve((entries_ + 1) * Bands);
  running_.resize(Bands, 0.0);
  for (std::size_t f = 0; f < entries_; ++f) {
    for (std::size_t b = 0; b < Bands; ++b) {
      running_.push_back(running_[f * Bands + b] + values[f][b]);
    }
  }
}

// Compares the half period before each grid point with the half period after it, leaving out a
// guard on both sides, and averages one minus the cosine of their band sums.
template <std::size_t Bands>
double ChangesAcross<Bands>::at(double period, double phase) const {
  // In envelope frames; entry j lies at frame j * hopFrames_.
  const double side = period / 2;
  const double guard = kBassGuard * period;
  const double limit = static_cast<double>(entries_ * hopFrames_);
  const double hop = static_cast<double>(hopFrames_);
  double sum = 0.0;
  int count = 0;
  // The entries that lie in [from, to): first and last, where the running sums are read.
  const auto entries = [&](double from, double to) {
    // With a hop of 4, the stretch [6, 14) gives first 2 and last 4, that is the entries at frames
    // 8 and 12. The outer max turns a stretch without entries into an empty range, not a reversed
    // one.
    const auto first = static_cast<std::size_t>(std::ceil(from / hop));
    const auto last = std::min(static_cast<std::size_t>(std::ceil(to / hop)), entries_);
    return std::pair(first, std::max(first, last));
  };
  for (int k = 0;; ++k) {
    const double t = phase + k * period;
    if (!(t + side < limit)) break;
    // Both halves must lie inside the signal. This also keeps the bounds passed to the casts in
    // entries() from going negative.
    if (t - side < 0) continue;
    const auto [beforeFirst, beforeLast] = entries(t - side, t - guard);
    const auto [afterFirst, afterLast] = entries(t + guard, t + side);
    double dot = 0.0, before2 = 0.0, after2 = 0.0;
    for (std::size_t b = 0; b < Bands; ++b) {
      const double before = running_[beforeLast * Bands + b] - running_[beforeFirst * Bands + b];
      const double after = running_[afterLast * Bands + b] - running_[afterFirst * Bands + b];
      dot += before * after;
      before2 += before * before;
      after2 += after * after;
    }
    // A point with a silent side adds no change but is still counted, so it pulls the mean down.
    sum += before2 > 0 && after2 > 0 ? 1.0 - dot / std::sqrt(before2 * after2) : 0.0;
    ++count;
  }
  return count ? sum / count : 0.0;
}

// The member templates are defined in this source file, so a further band count used elsewhere
// needs its own line here to link.
template class ChangesAcross<kBassBands>;
template class ChangesAcross<kPitchClasses>;

BassLine::BassLine(std::span<const BassBands> bass, double fps)
    : changes_(bass, kBassHopFrames),
      trust_(lengthTrust(static_cast<double>(bass.size() * kBassHopFrames) / fps)) {}

double BassLine::beatsOverHalfway(double period, double phase) const {
  // With no trust the result would be 0 anyway, and returning early saves both walks.
  if (changes_.empty() || !(period > 0) || trust_ == 0.0) return 0.0;
  // Positive when the bass changes more across the beats than across the points halfway between
  // them, which speaks for this phase and level.
  return trust_ * std::log((changes_.at(period, phase) + kBassFloor) /
                           (changes_.at(period, phase + period / 2) + kBassFloor));
}

LevelFeatures levelFeatures(std::span<const float> odf, std::span<const Chroma> chroma,
                            const BassLine& bass, double fps, const Candidate& level) {
  const double period = periodFrames(level.bpm, fps);
  const GridMeans beats = gridMeans(odf, period, level.phaseFrames);
  const GridMeans between = gridMeans(odf, period, level.phaseFrames + period / 2);
  // The members are filled by position, so this order has to follow their declaration in
  // LevelFeatures.
  return {std::log(std::max(level.raw, kScoreFloor)),
          std::log2(level.bpm / kLevelReferenceBpm),
          weakestToStrongest(beats.threes),
          logRatio(beats.all, between.all),
          weakestToStrongest(beats.twos),
          subdivision(odf, fps, level, period, beats.all, between.all),
          chordChanges(chroma, fps, period, level.phaseFrames),
          bass.beatsOverHalfway(period, level.phaseFrames)};
}

// A weighted sum of the features. Negative infinity marks a level whose weaker alternate beats
// fall below about kMinTwosShare of the stronger; chooseLevel and earlierDecision recognise
// exclusion by std::isinf, so the marker must stay infinite.
double levelDecision(const LevelFeatures& f, bool excludeEmptyTwos) {
  if (excludeEmptyTwos && f.twos < std::log(kMinTwosShare)) {
    return -std::numeric_limits<double>::infinity();
  }
  const LevelWeights& w = kLevelWeights;
  // Only the chord changes are scaled by their trust here; the bass and subdivision features
  // already contain theirs.
  return w.logRaw * f.logRaw + w.octaves * f.octaves + w.octavesSquared * f.octaves * f.octaves +
         w.threes * f.threes + w.halves * f.halves +
         f.changes.trust *
             (w.changesInTwos * f.changes.inTwos + w.changesInFours * f.changes.inFours) +
         w.bassChanges * f.bassChanges + w.subdivision * f.subdivision;
}

namespace {

// The earlier decision on the same tempo, scaled by the reading's weight. A tempo it did not
// judge, or excluded, gets its weakest finite decision, so being unknown brings no advantage. With
// weight 0.5 and earlier levels 120 at 2.0 and 60 at -1.0, a tempo of 120 gets 1.0 and one of 90
// gets -0.5, if neither is close enough to 90 to match.
double earlierDecision(const EarlierReading& earlier, double bpm) {
  if (earlier.weight == 0.0) return 0.0;
  double same = -std::numeric_limits<double>::infinity();
  double weakest = std::numeric_limits<double>::infinity();
  for (const LevelJudgement& level : earlier.levels) {
    if (std::isinf(level.decision)) continue;
    weakest = std::min(weakest, level.decision);
    if (withinShare(level.record.bpm, bpm, kSameLevelDistance))
      same = std::max(same, level.decision);
  }
  if (std::isinf(weakest)) return 0.0;
  return earlier.weight * (std::isinf(same) ? weakest : same);
}

}  // namespace

LevelChoice chooseLevel(std::span<const float> odf, std::span<const Chroma> chroma,
                        std::span<const BassBands> bass, double fps,
                        std::span<const Candidate> finals, const EarlierReading& earlier) {
  // finals must hold at least one candidate; its first entry is the reference for all ratios.
  const Candidate& leader = finals.front();
  const BassLine bassLine(bass, fps);
  LevelChoice choice{leader, 0.0, {}};
  std::vector<LevelFeatures> features;
  std::vector<double> said;  // the earlier reading's word on each level
  const auto measure = [&](double ratio) {
    const double start = leader.bpm * ratio;
    // A level out of range adds to none of the three lists, which keeps their indices aligned.
    if (!inTempoRange(start)) return;
    // The tempos of the leader's multiples are known (see kLevelSpan).
    const bool multiple = ratio > 1.0 && ratio == std::floor(ratio);
    const Candidate record = ratio == 1.0 ? leader
                             : multiple   ? scoreAt(odf, fps, start, 0.0, 1.0)
                                          : place(odf, fps, start, kLevelSpan);
    features.push_back(levelFeatures(odf, chroma, bassLine, fps, record));
    // Looked up at the tempo actually measured, which place() may have moved away from start.
    said.push_back(earlierDecision(earlier, record.bpm));
    choice.levels.push_back({record, levelDecision(features.back()) + said.back(), start});
  };
  for (const double ratio : kLevels) measure(ratio);
  // The leader comes first (its ratio is 1, and it lies in the range).
  const double seconds = static_cast<double>(odf.size()) / fps;
  if (features.front().threes < kDottedThrees && seconds > kChangeMinS) measure(kDottedLevel);
  if (leader.bpm < kBarLeaderBpm) measure(kBarLevel);
  // Only where some level keeps its every other beat can the others be excluded.
  if (std::all_of(choice.levels.begin(), choice.levels.end(),
                  [](const LevelJudgement& j) { return std::isinf(j.decision); })) {
    // When every level is excluded, all are decided again without the exclusion, so the sort has
    // finite numbers to compare.
    for (std::size_t i = 0; i < choice.levels.size(); ++i) {
      choice.levels[i].decision = levelDecision(features[i], false) + said[i];
    }
  }
  // Excluded levels with some trust in their chord changes cannot win, but they still narrow the
  // margin, at a discounted decision. They are collected before the sort because features and said
  // are read by index.
  std::vector<LevelJudgement> doubted;
  for (std::size_t i = 0; i < choice.levels.size(); ++i) {
    if (std::isinf(choice.levels[i].decision) && features[i].changes.trust > 0.0) {
      doubted.push_back(choice.levels[i]);
      doubted.back().decision =
          levelDecision(features[i], false) + said[i] - kExcludedRivalDiscount;
    }
  }
  // Equal decisions keep the order of measurement, so the leader wins a tie. Infinite decisions
  // sink to the end.
  std::stable_sort(
      choice.levels.begin(), choice.levels.end(),
      [](const LevelJudgement& a, const LevelJudgement& b) { return a.decision > b.decision; });
  const LevelJudgement& best = choice.levels.front();
  // A second placement from the same starting tempo, with place()'s default span, replaces the
  // level's record only if its raw score is no lower. The margin below still refers to the record
  // that was judged.
  const Candidate placed = place(odf, fps, best.start);
  choice.answer = placed.raw >= best.record.raw ? placed : best.record;
  bool rivalled = false;
  const auto rival = [&](const LevelJudgement& other) {
    if (withinShare(other.record.bpm, best.record.bpm, kSameLevelDistance)) return;
    const double margin = best.decision - other.decision;
    // The flag tells the first rival from the initial 0.0, which min() would otherwise keep. A
    // best of 3.0 against 2.2 and a doubted 2.6 gives 0.4; a doubted level that decides higher
    // than the best makes the margin negative, and without any rival it stays 0.
    choice.margin = rivalled ? std::min(choice.margin, margin) : margin;
    rivalled = true;
  };
  for (const LevelJudgement& other : choice.levels) {
    if (std::isinf(other.decision)) break;  // the excluded levels come last
    rival(other);
  }
  for (const LevelJudgement& other : doubted) rival(other);
  return choice;
}

}  // namespace tolvane
