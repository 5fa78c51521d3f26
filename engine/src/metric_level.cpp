#include "metric_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tempo_range.h"
#include "tempo_search.h"

namespace tolvane {

namespace {

// Keeps the logarithm of an empty grid's score finite.
constexpr double kScoreFloor = 1e-6;

// Means of an envelope at the points of a grid: all of them, and by the point's number
// counted in twos and in threes. A grid too short for a class compares it with the mean.
struct GridMeans {
  double all = 0.0;
  std::array<double, 2> twos{};
  std::array<double, 3> threes{};
};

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
  m.all = sum / count;
  for (std::size_t j = 0; j < 2; ++j) m.twos[j] = twoCounts[j] ? twoSums[j] / twoCounts[j] : m.all;
  for (std::size_t j = 0; j < 3; ++j) {
    m.threes[j] = threeCounts[j] ? threeSums[j] / threeCounts[j] : m.all;
  }
  return m;
}

double logRatio(double a, double b) {
  return std::log((a + kLevelFloor) / (b + kLevelFloor));
}

template <std::size_t N>
double weakestToStrongest(const std::array<double, N>& means) {
  const auto [lo, hi] = std::minmax_element(means.begin(), means.end());
  return logRatio(*lo, *hi);
}

}  // namespace

LevelFeatures levelFeatures(std::span<const float> odf, double fps, const Candidate& level) {
  const double period = periodFrames(level.bpm, fps);
  const GridMeans beats = gridMeans(odf, period, level.phaseFrames);
  const GridMeans between = gridMeans(odf, period, level.phaseFrames + period / 2);
  return {std::log(std::max(level.raw, kScoreFloor)), std::log2(level.bpm / kLevelReferenceBpm),
          weakestToStrongest(beats.threes), logRatio(beats.all, between.all),
          weakestToStrongest(beats.twos)};
}

double levelDecision(const LevelFeatures& f, bool excludeEmptyTwos) {
  if (excludeEmptyTwos && f.twos < std::log(kMinTwosShare)) {
    return -std::numeric_limits<double>::infinity();
  }
  const LevelWeights& w = kLevelWeights;
  return w.logRaw * f.logRaw + w.octaves * f.octaves + w.octavesSquared * f.octaves * f.octaves +
         w.threes * f.threes + w.halves * f.halves;
}

LevelChoice chooseLevel(std::span<const float> odf, double fps, std::span<const Candidate> finals) {
  const Candidate& leader = finals.front();
  LevelChoice choice{leader, 0.0, {}};
  std::vector<LevelFeatures> features;
  for (const double ratio : kLevels) {
    const double start = leader.bpm * ratio;
    if (!inTempoRange(start)) continue;
    const Candidate record = ratio == 1.0 ? leader : refine(odf, fps, start);
    features.push_back(levelFeatures(odf, fps, record));
    choice.levels.push_back({record, levelDecision(features.back())});
  }
  // Only where some level keeps its every other beat can the others be excluded.
  if (std::all_of(choice.levels.begin(), choice.levels.end(),
                  [](const LevelJudgement& j) { return std::isinf(j.decision); })) {
    for (std::size_t i = 0; i < choice.levels.size(); ++i) {
      choice.levels[i].decision = levelDecision(features[i], false);
    }
  }
  std::stable_sort(
      choice.levels.begin(), choice.levels.end(),
      [](const LevelJudgement& a, const LevelJudgement& b) { return a.decision > b.decision; });
  const LevelJudgement& best = choice.levels.front();
  choice.answer = best.record;
  for (const LevelJudgement& other : choice.levels) {
    if (std::isinf(other.decision)) break;  // the excluded levels come last
    if (std::abs(other.record.bpm - best.record.bpm) > kSameLevelDistance * best.record.bpm) {
      choice.margin = best.decision - other.decision;
      break;
    }
  }
  return choice;
}

}  // namespace tolvane
