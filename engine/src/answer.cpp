#include "answer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "resample.h"
#include "tempo_range.h"

namespace tolvane {

namespace {

double roundHalfUp(double v) {
  return std::floor(v + 0.5);
}

// The phase of the grid half a beat later, kept within the first beat.
double halfABeatOn(double phaseFrames, double period) {
  const double moved = phaseFrames + period / 2;
  return moved >= period ? moved - period : moved;
}

// The class 0..3 of beat n of a grid, counted from its beat 0 (n < 0 before it).
int beatClass(double n) {
  return (static_cast<int>(std::fmod(n, kBeatsPerBar)) + kBeatsPerBar) % kBeatsPerBar;
}

// The beat of a grid nearest the file's start, counted from beat 0, when it lies within
// kLoopStartShare of a beat of the start.
std::optional<double> beatAtStart(double beatOffsetS, double period) {
  const double nearest = std::round(-beatOffsetS / period);
  if (!(std::abs(beatOffsetS + nearest * period) <= kLoopStartShare * period)) return std::nullopt;
  return nearest;
}

}  // namespace

std::vector<LoopCandidate> loopCandidates(double durationS) {
  std::vector<LoopCandidate> out;
  for (int beats = kBeatsPerBar; beats <= kLoopMaxBeats; beats += kBeatsPerBar) {
    const double bpm = 60.0 * beats / durationS;
    if (bpm > kBpmMax) break;
    if (bpm >= kBpmMin) out.push_back({bpm, beats});
  }
  return out;
}

std::optional<LoopAnswer> snapToLoop(const Candidate& leader, double durationS, double fps,
                                     const FullScoreFn& fullScore) {
  if (!(durationS > 0 && durationS <= kLoopMaxDurationS)) return std::nullopt;
  // The grid cannot move by less than one frame over the file: tempos within that are
  // indistinguishable from the measured one.
  const double tolerance = std::max(kMinLoopTolerance, (1.0 / fps) / durationS);
  const bool free = durationS < kFreeLoopMaxDurationS;

  std::optional<LoopAnswer> winner;
  for (const LoopCandidate& loop : loopCandidates(durationS)) {
    const bool same = withinShare(loop.bpm, leader.bpm, kSameLevelBand);
    // The level is the level decision's to make; the loop only makes the tempo exact. (A
    // loop is a whole number of bars at its other levels too: 16 bars at 190 are 8 at 95.)
    if (!same && !(free && withinShare(loop.bpm, leader.bpm, kFreeLoopBand))) continue;
    const Candidate measured =
        fullScore(loop.bpm, same ? std::optional<double>(leader.altFactor) : std::nullopt);
    const bool withinTolerance = same && std::abs(loop.bpm - leader.bpm) / leader.bpm < tolerance;
    // How far apart the loop's grid and the measured one drift over the file, in beats.
    const double driftBeats = std::abs(loop.bpm - leader.bpm) / 60.0 * durationS;
    const double share = !same                           ? kOtherLevelShare
                         : driftBeats <= kLoopDriftBeats ? kNearLoopShare
                                                         : kSameLevelShare;
    const double needed = share * leader.score;
    if (!withinTolerance && !(measured.score >= needed)) continue;
    if (!winner || measured.score > winner->record.score) winner = LoopAnswer{measured, loop.beats};
  }
  return winner;
}

int playedOverCopies(double durationS) {
  if (!(durationS > 0) || durationS >= kPlayedOverS) return 1;
  return static_cast<int>(std::ceil(kPlayedOverS / durationS));
}

double earlierReadingWeight(double durationS) {
  return kEarlierReadingShare * std::min(1.0, durationS / kPlayedOverS);
}

std::optional<AnalysisResult> loopPlayedOver(const AnalysisResult& once, const AnalysisResult& over,
                                             int copies, double durationS) {
  const int perCopy = kBeatsPerBar * copies;
  if (copies < 2 || !over.snapped || over.snapped->beats % perCopy != 0) return std::nullopt;
  if (!once.snapped && durationS >= kFreeLoopMaxDurationS) return std::nullopt;
  const int beats = over.snapped->beats / copies;
  const int bars = beats / kBeatsPerBar;
  AnalysisResult out = over;
  out.bpm = 60.0 * beats / durationS;
  out.snapped = LoopSnap{beats, bars};
  // Beat 0 moves back by whole beats into the loop's first beat; the bars keep their beats.
  const double period = 60.0 / out.bpm;
  const double back = std::floor(over.beatOffsetS / period);
  out.beatOffsetS = over.beatOffsetS - back * period;
  out.downbeat = beatClass(over.downbeat + back);
  if (!once.snapped) {
    const bool powerOfTwo = (bars & (bars - 1)) == 0;
    if (!powerOfTwo || !beatAtStart(out.beatOffsetS, period)) return std::nullopt;
  }
  out.nonFiniteSamples = once.nonFiniteSamples;
  return out;
}

Candidate roundToPlain(const Candidate& answer, std::size_t envelopeFrames,
                       const FullScoreFn& fullScore) {
  const double resolution = answer.bpm / static_cast<double>(envelopeFrames);
  for (const double unit : kRoundingUnits) {
    const double plain = roundHalfUp(roundHalfUp(answer.bpm / unit) * unit * 1000.0) / 1000.0;
    if (!inTempoRange(plain) || std::abs(plain - answer.bpm) > resolution) continue;
    // A shift within the error cannot break the grid; if it does, the measured value stands.
    const Candidate rounded = fullScore(plain, answer.altFactor);
    return rounded.raw >= kRoundingKeepShare * answer.raw ? rounded : answer;
  }
  return answer;
}

double clamp01(double v) {
  return std::min(1.0, std::max(0.0, v));
}

double confidence(double levelMargin, bool weakOnsets, bool shortReading) {
  const double perMargin = (kHighConfidence - kMediumConfidence) / (kHighMargin - kLowMargin);
  double value = clamp01(kMediumConfidence + (levelMargin - kLowMargin) * perMargin);
  if (shortReading) value = std::min(value, kShortSignalConfidence);
  return weakOnsets ? std::min(value, kWeakOnsetConfidence) : value;
}

std::vector<double> alternatives(std::span<const LevelJudgement> levels,
                                 std::span<const Candidate> finals, double answerBpm,
                                 bool answerIsExact) {
  // Refinements from different starts can end on the same tempo: it is listed once.
  const auto near = [](double a, double b) { return std::abs(a - b) <= kAlternativeDistance * b; };
  std::vector<double> out;
  const auto offer = [&](double bpm) {
    if (answerIsExact) {
      for (const double ratio : kExactRelations) {
        const double exact = answerBpm * ratio;
        if (withinShare(bpm, exact, kSameLevelDistance)) {
          // Only tempos the engine considers are offered.
          if (inTempoRange(exact)) bpm = exact;
          break;
        }
      }
    }
    if (out.size() >= kMaxAlternatives || near(bpm, answerBpm)) return;
    if (std::any_of(out.begin(), out.end(), [&](double listed) { return near(bpm, listed); })) {
      return;
    }
    out.push_back(roundHalfUp(bpm * 100.0) / 100.0);
  };
  for (const LevelJudgement& level : levels) {
    if (!std::isinf(level.decision)) offer(level.record.bpm);
  }
  for (const Candidate& record : finals) offer(record.bpm);
  return out;
}

double beatOffsetS(std::size_t analysisStartSample, double phaseFrames, double fps) {
  return static_cast<double>(analysisStartSample) / kWorkingRateHz + phaseFrames / fps +
         static_cast<double>(kLatencySamples) / kWorkingRateHz;
}

int findDownbeat(std::span<const float> low, std::span<const Chroma> chroma, double fps, double bpm,
                 double phaseFrames) {
  const double period = periodFrames(bpm, fps);
  if (!(period > 0)) return 0;
  // Each class's beats are a grid a bar apart.
  std::array<GridMeans, kBeatsPerBar> lowMeans;
  for (int c = 0; c < kBeatsPerBar; ++c) {
    lowMeans[static_cast<std::size_t>(c)] =
        gridMeans(low, kBeatsPerBar * period, phaseFrames + c * period);
  }

  // The chords' changes into each beat, by its class; they are read from the grid's first
  // beat in the signal, `first` beats after beat 0.
  const int first = phaseFrames < 0 ? static_cast<int>(std::ceil(-phaseFrames / period)) : 0;
  const BeatChanges changes = beatChanges(chroma, period, phaseFrames + first * period);
  std::array<double, kBeatsPerBar> changeSums{};
  std::array<int, kBeatsPerBar> changeCounts{};
  for (std::size_t k = 0; k < changes.intoBeat.size(); ++k) {
    const std::size_t c = (static_cast<std::size_t>(first) + k + 1) % kBeatsPerBar;
    changeSums[c] += changes.intoBeat[k];
    ++changeCounts[c];
  }
  const bool byChords = changes.intoBeat.size() >= kMinDownbeatChanges && changes.heldTrust > 0;
  const double meanChange = byChords ? std::accumulate(changeSums.begin(), changeSums.end(), 0.0) /
                                           static_cast<double>(changes.intoBeat.size())
                                     : 0.0;

  std::optional<int> best;
  double bestScore = 0.0;
  for (int c = 0; c < kBeatsPerBar; ++c) {
    const auto k = static_cast<std::size_t>(c);
    if (lowMeans[k].count == 0) continue;
    // The classes are compared, so the logarithm needs no mean taken off.
    double score = std::log(lowMeans[k].all + kLevelFloor);
    if (byChords) {
      score += changes.heldTrust * kDownbeatChordWeight *
               (changeSums[k] / changeCounts[k] - meanChange) / (meanChange + kDownbeatChangeFloor);
    }
    if (!best || score > bestScore) {
      best = c;
      bestScore = score;
    }
  }
  return best.value_or(0);
}

double beatPhaseFrames(std::span<const float> odf, std::span<const float> low,
                       std::span<const Chroma> chroma, std::span<const BassBands> bass, double fps,
                       double bpm, double phaseFrames) {
  const double period = periodFrames(bpm, fps);
  const double halfway = phaseFrames + period / 2;
  const GridMeans onBeats = gridMeans(odf, period, phaseFrames);
  const GridMeans between = gridMeans(odf, period, halfway);
  if (onBeats.count == 0 || between.count == 0 ||
      !(std::log((onBeats.all + kLevelFloor) / (between.all + kLevelFloor)) < kPhaseTie)) {
    return phaseFrames;
  }
  if (!(gridMeans(low, period, phaseFrames).all < gridMeans(low, period, halfway).all)) {
    return phaseFrames;
  }
  if (!(BassLine(bass, fps).beatsOverHalfway(period, phaseFrames) < 0)) return phaseFrames;
  if (!(beatChanges(chroma, period, phaseFrames).heldTrust > 0)) return phaseFrames;
  const ChangesAcross<kPitchClasses> chords(chroma, 1);
  if (!(chords.at(period, phaseFrames) < chords.at(period, halfway))) return phaseFrames;
  return halfABeatOn(phaseFrames, period);
}

double loopPhaseFrames(double phaseFrames, double bpm, double fps) {
  const double period = periodFrames(bpm, fps);
  const double beatS = 60.0 / bpm;
  const double offsetS = beatOffsetS(0, phaseFrames, fps);
  if (beatAtStart(offsetS, beatS) || !beatAtStart(offsetS + beatS / 2, beatS)) return phaseFrames;
  return halfABeatOn(phaseFrames, period);
}

int loopDownbeat(double beatOffsetS, double bpm, int downbeat) {
  const std::optional<double> first = beatAtStart(beatOffsetS, 60.0 / bpm);
  return first ? beatClass(*first) : downbeat;
}

}  // namespace tolvane
