#include "metric_level.h"

#include <algorithm>
#include <cmath>

#include "tempo_range.h"
#include "tempo_search.h"

namespace tolvane {

namespace {

// Keeps the logarithm finite for an empty grid.
constexpr double kScoreFloor = 1e-6;

}  // namespace

double levelDecision(const Candidate& level) {
  const double octaves = std::log2(level.bpm / kLevelPriorCentreBpm) / kLevelPriorWidthOctaves;
  return std::log(std::max(level.raw, kScoreFloor)) - 0.5 * octaves * octaves;
}

LevelChoice chooseLevel(std::span<const float> odf, double fps, std::span<const Candidate> finals) {
  const Candidate& leader = finals.front();
  LevelChoice choice{leader, 0.0, {}};
  for (const double ratio : kLevels) {
    const double start = leader.bpm * ratio;
    if (!inTempoRange(start)) continue;
    const Candidate record = ratio == 1.0 ? leader : refine(odf, fps, start);
    choice.levels.push_back({record, levelDecision(record)});
  }
  std::stable_sort(
      choice.levels.begin(), choice.levels.end(),
      [](const LevelJudgement& a, const LevelJudgement& b) { return a.decision > b.decision; });
  const LevelJudgement& best = choice.levels.front();
  choice.answer = best.record;
  for (const LevelJudgement& other : choice.levels) {
    if (std::abs(other.record.bpm - best.record.bpm) > kSameLevelDistance * best.record.bpm) {
      choice.margin = best.decision - other.decision;
      break;
    }
  }
  return choice;
}

}  // namespace tolvane
