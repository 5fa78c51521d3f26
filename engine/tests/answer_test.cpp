// The final decisions, driven with given leaders and a scripted tempo measurement.

#include "answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "onset_envelope.h"
#include "tempo_range.h"

namespace tolvane {
namespace {

constexpr double kFps = kFramesPerSecond;

// A tempo measurement that gives chosen scores and records what it was asked.
struct ScriptedScores {
  std::map<double, double> scoreAt;  // exact tempo -> combined score (raw alike)
  double otherwise = 0.0;
  std::vector<double> asked;

  FullScoreFn fn() {
    return [this](double bpm, std::optional<double> altFactor) {
      asked.push_back(bpm);
      double score = otherwise;
      for (const auto& [tempo, s] : scoreAt) {
        if (std::abs(tempo - bpm) < 1e-9) score = s;
      }
      return Candidate{bpm, score, score, 1.0, altFactor.value_or(1.0)};
    };
  }
};

Candidate leaderAt(double bpm, double score = 1.0) {
  return {bpm, score, score, 2.0, 0.9};
}

TEST(LoopCandidates, SixteenSeconds) {
  const std::vector<LoopCandidate> loops = loopCandidates(16);
  ASSERT_EQ(loops.size(), 14u);
  for (std::size_t i = 0; i < loops.size(); ++i) {
    EXPECT_DOUBLE_EQ(loops[i].bpm, 45 + 15.0 * static_cast<double>(i));
    EXPECT_EQ(loops[i].beats, 12 + 4 * static_cast<int>(i));
  }
  EXPECT_DOUBLE_EQ(loops.back().bpm, 240);
}

TEST(SnapToLoop, SixteenSecondsAtLeader11998) {
  // 120 BPM lies within 0.002 of the leader and passes without a score test.
  ScriptedScores scores;
  scores.scoreAt = {{120, 0.5}, {60, 0.6}, {180, 0.3}, {240, 0.2}};
  std::optional<LoopAnswer> snap = snapToLoop(leaderAt(119.98), 16, kFps, scores.fn());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->record.bpm, 120);
  EXPECT_EQ(snap->beats, 32);
  EXPECT_EQ(snap->record.altFactor, 0.9);  // same level: the leader's factor
  EXPECT_EQ(scores.asked, (std::vector<double>{120}));
}

// The loop makes the tempo exact; which level it is stays the level decision's, however
// well a whole-bar tempo at another level scores.
TEST(SnapToLoop, OtherLevelsAreNeverTaken) {
  struct Case {
    const char* name;
    double leader, durationS;
    std::map<double, double> scoreAt;
    std::optional<double> bpm;
  };
  const double sixteenBarsAt190 = 16 * 4 * 60.0 / 190;  // 20.21 s
  for (const Case& c : {
           Case{"180 outscores 120", 119.98, 16, {{120, 0.95}, {60, 0.6}, {180, 0.99}}, 120},
           Case{"190 from a two-thirds leader",
                190.0 * 2 / 3,
                sixteenBarsAt190,
                {{190, 0.99}},
                std::nullopt},
           Case{"95 from 190: 8 bars at the same level", 95.1, sixteenBarsAt190, {{95, 0.98}}, 95},
       }) {
    ScriptedScores scores;
    scores.scoreAt = c.scoreAt;
    const std::optional<LoopAnswer> snap =
        snapToLoop(leaderAt(c.leader), c.durationS, kFps, scores.fn());
    ASSERT_EQ(snap.has_value(), c.bpm.has_value()) << c.name;
    if (snap) {
      EXPECT_NEAR(snap->record.bpm, *c.bpm, 1e-9) << c.name;
    }
  }
}

TEST(SnapToLoop, OnlyFilesUpToNinetySeconds) {
  struct Case {
    double durationS;
    bool snaps;
  };
  for (const Case c :
       {Case{90, true}, Case{90.01, false}, Case{0, false}, Case{-1, false}, Case{NAN, false}}) {
    ScriptedScores scores;
    scores.otherwise = 1.0;
    const std::optional<LoopAnswer> snap =
        snapToLoop(leaderAt(120), c.durationS, kFps, scores.fn());
    EXPECT_EQ(snap.has_value(), c.snaps) << c.durationS;
    if (!c.snaps) {
      EXPECT_TRUE(scores.asked.empty()) << c.durationS;
    }
  }
}

// In a 6 s file the whole-bar tempos lie 40 BPM apart and the measured tempo is rough.
TEST(SnapToLoop, ShortLoopsMeasureTheWholeBarTemposNearTheAnswer) {
  ScriptedScores scores;
  scores.scoreAt = {{120, 0.8}, {80, 0.99}, {240, 0.99}};
  std::optional<LoopAnswer> snap = snapToLoop(leaderAt(111), 6, kFps, scores.fn());
  EXPECT_EQ(scores.asked, (std::vector<double>{120}));  // 8 % off; 80 and 160 are not near
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->record.bpm, 120);
  EXPECT_EQ(snap->beats, 12);

  scores.scoreAt = {{120, 0.69}};  // outside the same-level band it must hold up by itself
  EXPECT_FALSE(snapToLoop(leaderAt(111), 6, kFps, scores.fn()));
}

TEST(SnapToLoop, SameLevelThresholdAndTies) {
  // 30 s: tolerance 0.002. 120 lies 0.83 % from 121: it needs 0.97 of the leader.
  ScriptedScores scores;
  scores.scoreAt = {{120, 0.96}};
  EXPECT_FALSE(snapToLoop(leaderAt(121), 30, kFps, scores.fn()));
  scores.scoreAt = {{120, 0.97}};
  EXPECT_TRUE(snapToLoop(leaderAt(121), 30, kFps, scores.fn()));
  // 10 s: 96 and 95.71 part by 0.05 beats over the file, so 0.75 of the leader is enough (a
  // rendered 4-bar loop at 96 measured 95.71, the exact tempo keeping 79.5 % of its score).
  scores.scoreAt = {{96, 0.795}};
  EXPECT_TRUE(snapToLoop(leaderAt(95.71), 10, kFps, scores.fn()));
  scores.scoreAt = {{96, 0.74}};
  EXPECT_FALSE(snapToLoop(leaderAt(95.71), 10, kFps, scores.fn()));
  // Equal scores: the lower tempo.
  scores.scoreAt = {{120, 0.98}, {122, 0.98}};
  const std::optional<LoopAnswer> snap = snapToLoop(leaderAt(121), 30, kFps, scores.fn());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->record.bpm, 120);
}

TEST(LoopPlayedOver, CopiesUpToSixteenSeconds) {
  EXPECT_EQ(playedOverCopies(5.22), 4);
  EXPECT_EQ(playedOverCopies(8.0), 2);
  EXPECT_EQ(playedOverCopies(15.9), 2);
  EXPECT_EQ(playedOverCopies(16.0), 1);
  EXPECT_EQ(playedOverCopies(0.0), 1);  // no duration: never snapped
}

// A loop of 4 bars at 183.75 (5.2245 s), read played over 4 times.
TEST(LoopPlayedOver, WhenTheReadingPlayedOverStands) {
  const double seconds = 16 * 60 / 183.75;
  const double beat = 60 / 183.75;
  const auto reading = [](double bpm, std::optional<int> beats, double offset, int downbeat) {
    AnalysisResult r{bpm, offset, downbeat, 0.8, std::nullopt, {91.88}, 0};
    if (beats) r.snapped = LoopSnap{*beats, *beats / 4};
    return r;
  };
  const AnalysisResult snappedOnce = reading(91.875, 8, 0.01, 0);
  const AnalysisResult unsnappedOnce = reading(93.1, std::nullopt, 0.01, 0);
  struct Case {
    const char* name;
    AnalysisResult once, over;
    std::optional<int> beats;  // of the answer, when the reading played over stands
  };
  const std::vector<Case> cases{
      {"a snapped loop", snappedOnce, reading(183.75, 64, 0.012, 0), 16},
      {"not a whole number of bars per copy", snappedOnce, reading(172.27, 60, 0.012, 0), {}},
      {"not snapped played over", snappedOnce, reading(183.1, std::nullopt, 0.012, 0), {}},
      {"unsnapped, but four bars from its start", unsnappedOnce, reading(183.75, 64, 0.01, 0), 16},
      {"unsnapped, beat 0 half a beat off its start",
       unsnappedOnce,
       reading(183.75, 64, 0.5 * beat, 0),
       {}},
      {"unsnapped, beat 0 a little off", unsnappedOnce, reading(183.75, 64, 0.1 * beat, 0), {}},
      {"unsnapped, three bars", unsnappedOnce, reading(137.8125, 48, 0.01, 0), {}},
      {"snapped, three bars", snappedOnce, reading(137.8125, 48, 0.01, 0), 12},
  };
  for (const Case& c : cases) {
    const std::optional<AnalysisResult> answer = loopPlayedOver(c.once, c.over, 4, seconds);
    ASSERT_EQ(answer.has_value(), c.beats.has_value()) << c.name;
    if (!answer) continue;
    ASSERT_TRUE(answer->snapped) << c.name;
    EXPECT_EQ(answer->snapped->beats, *c.beats) << c.name;
    EXPECT_EQ(answer->snapped->bars, *c.beats / 4) << c.name;
    // Exactly the loop's tempo, as a first reading snapped to it would give.
    EXPECT_EQ(answer->bpm, 60.0 * *c.beats / seconds) << c.name;
    EXPECT_EQ(answer->confidence, c.over.confidence) << c.name;
  }
  // From 8 s the first reading tells a loop well enough: 8 bars at 183.75, played over twice.
  const AnalysisResult eightBarsOver = reading(183.75, 64, 0.01, 0);
  EXPECT_FALSE(loopPlayedOver(unsnappedOnce, eightBarsOver, 2, 2 * seconds));
  EXPECT_TRUE(loopPlayedOver(reading(91.875, 16, 0.01, 0), eightBarsOver, 2, 2 * seconds));
}

TEST(LoopPlayedOver, BeatZeroMovesIntoTheLoopsFirstBeat) {
  const double seconds = 16 * 60 / 183.75;
  const double beat = 60 / 183.75;
  // Beat 0 in the third copy, on the loop's beat 6 (bars starting on beats 2, 6, ... of the
  // reading played over): in the loop, beat 0 is 0.02 s in and its bars start on beat 0.
  const AnalysisResult once{91.875, 0.02, 0, 0.3, LoopSnap{8, 2}, {}, 3};
  const AnalysisResult over{183.75, 2 * seconds + 6 * beat + 0.02, 2, 0.9, LoopSnap{64, 16}, {}, 0};
  const std::optional<AnalysisResult> answer = loopPlayedOver(once, over, 4, seconds);
  ASSERT_TRUE(answer);
  EXPECT_NEAR(answer->beatOffsetS, 0.02, 1e-9);
  EXPECT_EQ(answer->downbeat, 0);
  EXPECT_EQ(answer->nonFiniteSamples, 3u);  // counted in the file, not in its copies
}

TEST(RoundToPlain, ThirtySecondCases) {
  struct Case {
    const char* name;
    double measured;
    double keptShare;  // raw score of the plain value relative to the measured one
    double expected;
    std::vector<double> asked;
  };
  const std::vector<Case> cases{
      {"120.03 rounds to 120", 120.03, 0.95, 120, {120}},
      {"120.27: 120 and 120.5 lie beyond the resolution", 120.27, 0.95, 120.3, {120.3}},
      {"120.348: no plain value within the resolution", 120.348, 1.0, 120.348, {}},
      {"a whole value losing over 10 % stops the search", 120.03, 0.85, 120.03, {120}},
      {"exactly 90 % is enough", 120.03, 0.9, 120, {120}},
  };
  for (const Case& c : cases) {
    std::vector<double> asked;
    const FullScoreFn measure = [&](double bpm, std::optional<double> altFactor) {
      asked.push_back(bpm);
      EXPECT_EQ(altFactor, 0.8) << c.name;  // the answer's own factor
      return Candidate{bpm, 0.9 * c.keptShare, 0.9 * c.keptShare, 3.0, 0.8};
    };
    const Candidate answer{c.measured, 0.9, 0.9, 1.0, 0.8};
    EXPECT_EQ(roundToPlain(answer, 2580, measure).bpm, c.expected) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(Confidence, Formula) {
  struct Case {
    double margin, expected;
  };
  for (const Case c :
       {Case{kLowMargin, kMediumConfidence}, Case{kHighMargin, kHighConfidence}, Case{1.5, 0.575},
        Case{0, 0.2}, Case{3.2, 1.0}, Case{-5, 0.0}, Case{8, 1.0}, Case{20, 1.0}}) {
    EXPECT_NEAR(confidence(c.margin), c.expected, 1e-12) << c.margin;
    // Onsets that stand out only one way never earn more than a low confidence.
    EXPECT_NEAR(confidence(c.margin, true), std::min(c.expected, kWeakOnsetConfidence), 1e-12)
        << c.margin;
  }
  EXPECT_EQ(clamp01(-0.5), 0.0);
  EXPECT_EQ(clamp01(1.5), 1.0);
  EXPECT_EQ(clamp01(0.25), 0.25);
}

TEST(Alternatives, DistancesFromTheAnswer) {
  const std::vector<Candidate> finals{{120, 5, 4.0, 0, 1},    {121, 4, 3.9, 0, 1},
                                      {60.004, 3, 3.0, 0, 1}, {180.126, 2, 2.0, 0, 1},
                                      {90, 1, 1.5, 0, 1},     {240, 0.5, 1.0, 0, 1}};
  EXPECT_EQ(alternatives({}, finals, 120), (std::vector<double>{60.0, 180.13, 90}));
  // 121 is 120 again for the listener.
  EXPECT_EQ(alternatives({}, finals, 124), (std::vector<double>{120, 60.0, 180.13}));
  const std::vector<Candidate> converged{
      {135.321, 3, 1, 0, 1}, {135.322, 2, 1, 0, 1}, {94.83, 1, 1, 0, 1}};
  EXPECT_EQ(alternatives({}, converged, 196.6), (std::vector<double>{135.32, 94.83}));
}

TEST(Alternatives, TheDecisionsRunnersUpComeFirst) {
  const std::vector<Candidate> finals{{84.38, 5, 4.0, 0, 1}, {56.23, 4, 3.0, 0, 1},
                                      {126.47, 3, 2.0, 0, 1}, {112.5, 2, 1.0, 0, 1}};
  const auto judged = [](double bpm, double decision) {
    return LevelJudgement{{bpm, 1, 1, 0, 1}, decision, bpm};
  };
  const double excluded = -std::numeric_limits<double>::infinity();
  // In the decision's order: the answer's own level is skipped, an excluded level is never
  // offered, and the search's tempos fill what is left.
  const std::vector<LevelJudgement> levels{judged(84.38, 2.4), judged(168.748, 1.6),
                                           judged(337.5, excluded)};
  EXPECT_EQ(alternatives(levels, finals, 84.375), (std::vector<double>{168.75, 56.23, 126.47}));
  const std::vector<LevelJudgement> more{judged(84.38, 2.4), judged(168.748, 1.6),
                                         judged(56.2, 0.5), judged(112.49, -1.0)};
  EXPECT_EQ(alternatives(more, finals, 84.375), (std::vector<double>{168.75, 56.2, 112.49}));
  // An answer snapped to a loop is exact, and so are its double, two thirds and four thirds;
  // a tempo in no such relation stays as measured.
  const std::vector<LevelJudgement> loop{judged(91.875, 1.0), judged(183.71, 0.6),
                                         judged(61.27, 0.1), judged(122.4, 0.0)};
  EXPECT_EQ(alternatives(loop, {}, 91.875, true), (std::vector<double>{183.75, 61.25, 122.5}));
  EXPECT_EQ(alternatives(loop, {}, 91.875, false), (std::vector<double>{183.71, 61.27, 122.4}));
  const std::vector<LevelJudgement> stray{judged(91.875, 1.0), judged(100.0, 0.6)};
  EXPECT_EQ(alternatives(stray, {}, 91.875, true), (std::vector<double>{100.0}));
  // The double of 125.5 lies beyond the tempos considered: its level stays as measured.
  const std::vector<LevelJudgement> top{judged(125.5, 1.0), judged(248.9, 0.6)};
  EXPECT_EQ(alternatives(top, {}, 125.5, true), (std::vector<double>{248.9}));
}

TEST(BeatOffset, CountsFromTheFileStartWithTheLatency) {
  EXPECT_NEAR(beatOffsetS(0, 10.5, kFps), 0.1567, 5e-5);
  EXPECT_NEAR(beatOffsetS(22050 * 20, 10.5, kFps), 20.1567, 5e-5);
  EXPECT_NEAR(beatOffsetS(0, 0, kFps), 768.0 / 22050, 1e-15);
}

TEST(LoopDownbeat, TheBeatAtTheLoopsStartBeginsABar) {
  struct Case {
    double offset;  // of beat 0, in beats
    int downbeat, expected;
  };
  // At 120 BPM a beat is 0.5 s.
  for (const Case c : {Case{0.0, 2, 0}, Case{0.05, 3, 0}, Case{1.0, 0, 3}, Case{0.97, 1, 3},
                       Case{6.0, 1, 2}, Case{-1.0, 0, 1}, Case{0.1, 2, 2}, Case{0.5, 1, 1}}) {
    EXPECT_EQ(loopDownbeat(c.offset * 0.5, 120, c.downbeat), c.expected) << c.offset;
  }
}

TEST(LoopPhase, AGridOnTheOffBeatsMovesHalfABeatOntoTheLoopsStart) {
  // At 120 BPM a beat is 0.5 s; the phase is given by where beat 0 falls in the file.
  const double latencyS = static_cast<double>(kLatencySamples) / kWorkingRateHz;
  const double period = periodFrames(120, kFps);
  const auto phaseAt = [&](double beats) { return (beats * 0.5 - latencyS) * kFps; };
  struct Case {
    double offset;    // of beat 0, in beats
    double expected;  // of beat 0 afterwards, in beats
  };
  for (const Case c :
       {Case{0.5, 1.0}, Case{0.47, 0.97}, Case{0.53, 1.03}, Case{1.5, 1.0}, Case{0.97, 0.97},
        Case{1.05, 1.05}, Case{0.25, 0.25}, Case{0.4, 0.4}, Case{0.75, 0.75}}) {
    const double phase = loopPhaseFrames(phaseAt(c.offset), 120, kFps);
    EXPECT_NEAR(phase, phaseAt(c.expected), 1e-9) << c.offset;
    EXPECT_LT(phase, period) << c.offset;
  }
}

// 64 beats of 40 frames (30 s at 129.2 BPM) whose pulses, kick, bass notes and chords lie on
// given points of each beat: the full envelope pulses at frames 0 and 20 of each beat; the
// rest at the frame `at`.
struct Groove {
  std::vector<float> odf, low;
  std::vector<Chroma> chroma;
  std::vector<BassBands> bass;
};
Groove grooveOf(float onZero, float onTwenty, std::size_t kickAt, std::size_t bassAt,
                std::size_t chordsAt) {
  constexpr std::size_t kBeat = 40, kBeats = 64;
  Groove g{std::vector<float>(kBeat * kBeats, 0.0f), std::vector<float>(kBeat * kBeats, 0.0f),
           std::vector<Chroma>(kBeat * kBeats, Chroma{}),
           std::vector<BassBands>(kBeat * kBeats / kBassHopFrames, BassBands{})};
  for (std::size_t f = 0; f < g.odf.size(); ++f) {
    if (f % kBeat == 0) g.odf[f] = onZero;
    if (f % kBeat == 20) g.odf[f] = onTwenty;
    if (f % kBeat == kickAt) g.low[f] = 1.0f;
    // The chord and the bass note change at their point of every beat.
    const std::size_t chord = ((f + kBeat - chordsAt) / kBeat) % 2;
    g.chroma[f][chord ? 3 : 8] = 1.0f;
  }
  for (std::size_t j = 0; j < g.bass.size(); ++j) {
    const std::size_t f = j * kBassHopFrames;
    g.bass[j][((f + kBeat - bassAt) / kBeat) % 2 ? 6 : 13] = 3.0f;
  }
  return g;
}

TEST(BeatPhase, TheGridMovesOffTheOffBeatsOnlyWhenEverythingSaysSo) {
  const double bpm = 60 * kFps / 40;
  const auto phaseOf = [&](const Groove& g) {
    return beatPhaseFrames(g.odf, g.low, g.chroma, g.bass, kFps, bpm, 0);
  };
  // The envelope barely prefers frame 0; the kick, the bass and the chords are on frame 20.
  EXPECT_NEAR(phaseOf(grooveOf(1.0f, 0.9f, 20, 20, 20)), 20, 1e-9);
  // Any one of them on frame 0, or an envelope that clearly prefers it, keeps the grid.
  EXPECT_EQ(phaseOf(grooveOf(1.0f, 0.9f, 0, 20, 20)), 0);
  EXPECT_EQ(phaseOf(grooveOf(1.0f, 0.9f, 20, 0, 20)), 0);
  EXPECT_EQ(phaseOf(grooveOf(1.0f, 0.9f, 20, 20, 0)), 0);
  EXPECT_EQ(phaseOf(grooveOf(1.0f, 0.6f, 20, 20, 20)), 0);
  // Drums alone hold no chords: their hits' pitch changing across frame 20 tells nothing.
  Groove drums = grooveOf(1.0f, 0.9f, 20, 20, 20);
  for (std::size_t f = 0; f < drums.chroma.size(); ++f) {
    const std::size_t at = f % 40;
    if (!(at >= 10 && at < 13) && !(at >= 28 && at < 31)) drums.chroma[f] = Chroma{};
  }
  EXPECT_EQ(phaseOf(drums), 0);
}

TEST(FindDownbeat, TheBeatClassWithTheMostLowEnd) {
  EXPECT_EQ(findDownbeat(std::vector<float>(1000, 0.0f), {}, kFps, 120, 3), 0);
  EXPECT_EQ(findDownbeat(std::vector<float>{}, {}, kFps, 120, 3), 0);
  // Kicks on every fourth beat, from beat 2 of the grid.
  const double period = kFps * 60 / 120;
  std::vector<float> low(2000, 0.0f);
  for (double t = 3 + 2 * period; t < 2000; t += 4 * period) {
    low[static_cast<std::size_t>(std::floor(t + 0.5))] = 1.0f;
  }
  EXPECT_EQ(findDownbeat(low, {}, kFps, 120, std::floor(3 + 0.5)), 2);
  // Two equally strong classes: the lower.
  std::vector<float> flat(2000, 1.0f);
  EXPECT_EQ(findDownbeat(flat, {}, kFps, 120, 3), 0);
}

TEST(FindDownbeat, TheChordsChangeOnTheBar) {
  // A kick on 1 and 3: classes 0 and 2 of the grid carry the same low end, class 0 a little
  // more. The chords change every bar, into the beats of class 2 (the bar's first beat).
  const double period = kFps * 60 / 120;
  const double phase = 3;
  const std::size_t frames = 4000;
  std::vector<float> low(frames, 0.0f);
  for (double t = phase; t < frames; t += 2 * period) {
    const bool classZero = std::fmod(std::round((t - phase) / period), 4.0) == 0;
    low[static_cast<std::size_t>(std::floor(t + 0.5))] = classZero ? 1.1f : 1.0f;
  }
  const auto chords = [&](bool held) {
    std::vector<Chroma> chroma(frames, Chroma{});
    for (std::size_t f = 0; f < frames; ++f) {
      const double beat = (static_cast<double>(f) - phase) / period;
      const int bar = static_cast<int>(std::floor((beat - 2) / 4));
      // Held chords fill every frame; drums alone sound only at their hits.
      const bool sounding = held || std::abs(beat - std::round(beat)) * period < 1.5;
      if (sounding) chroma[f][static_cast<std::size_t>(((bar % 3) + 3) % 3) * 4] = 1.0f;
    }
    return chroma;
  };
  EXPECT_EQ(findDownbeat(low, chords(true), kFps, 120, phase), 2);
  // Sound that is not held through the beats tells nothing of the chords: the kick decides.
  EXPECT_EQ(findDownbeat(low, chords(false), kFps, 120, phase), 0);
  // Under two bars of changes the kick decides too.
  const auto shortLength = static_cast<std::size_t>(phase + 8 * period);
  const std::vector<Chroma> held = chords(true);
  EXPECT_EQ(findDownbeat(std::span(low).first(shortLength), std::span(held).first(shortLength),
                         kFps, 120, phase),
            0);
}

}  // namespace
}  // namespace tolvane
