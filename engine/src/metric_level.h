#pragma once
// Which metric level of the leading tempo is the beat a listener taps: the leader, its half
// or double, or the triplet and bar relations. Every level is refined and judged by its grid
// score and a prior over tapped tempos alone. The search's alternation penalty stays out of
// this choice: a backbeat (kick on 1 and 3, snare on 2 and 4) makes every other beat of the
// true grid weaker, and the penalty read that as a sign of a grid twice too fast, so drum
// grooves from about 140 BPM up came out at half tempo.

#include <span>
#include <vector>

#include "grid_score.h"

namespace tolvane {

// Prior over tapped tempos, centre and width in octaves. A grid at half the tempo lands on
// every strong beat and skips the weak ones, so its score is never lower; the prior's centre
// lies above the search's to make up for that. Tuned on half of a corpus of rendered grooves.
inline constexpr double kLevelPriorCentreBpm = 140.0;
inline constexpr double kLevelPriorWidthOctaves = 1.0;
// Two levels closer than this (relative) are the same level.
inline constexpr double kSameLevelDistance = 0.03;

struct LevelJudgement {
  Candidate record;  // the refined measurement of the level
  double decision;   // log of the level's decision score; higher is better
};

struct LevelChoice {
  Candidate answer;
  // Decision of the answer minus that of the best other level (0 when there is none).
  double margin;
  std::vector<LevelJudgement> levels;  // best first
};

// Log decision score of a refined level.
double levelDecision(const Candidate& level);

// The level of the leader (finals.front()) that a listener taps; finals must not be empty.
LevelChoice chooseLevel(std::span<const float> odf, double fps, std::span<const Candidate> finals);

}  // namespace tolvane
