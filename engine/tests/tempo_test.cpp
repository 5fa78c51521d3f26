// Autocorrelation candidates, octave expansion, grid scoring, the prior and the search.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "autocorrelation.h"
#include "grid_score.h"
#include "metric_level.h"
#include "normalize.h"
#include "onset_envelope.h"
#include "signals.h"
#include "steady_beat.h"
#include "tempo_range.h"
#include "tempo_search.h"

namespace tolvane {
namespace {

constexpr double kFps = kFramesPerSecond;

// Unit impulses every periodFrames (fractional periods land on the nearest frame).
std::vector<float> pulseTrain(std::size_t frames, double periodFrames, double firstFrame) {
  std::vector<float> env(frames, 0.0f);
  for (double t = firstFrame; t < static_cast<double>(frames); t += periodFrames) {
    env[static_cast<std::size_t>(std::floor(t + 0.5))] = 1.0f;
  }
  return env;
}

TEST(TempoPrior, CheckValues) {
  struct Case {
    double bpm, weight;
  };
  for (const Case c : {Case{125, 1}, Case{120, 0.9979}, Case{87, 0.8447}, Case{174, 0.8689},
                       Case{62.5, 0.5394}, Case{250, 0.5394}, Case{40, 0.1886}}) {
    EXPECT_NEAR(tempoPrior(c.bpm), c.weight, 5e-5) << c.bpm;
  }
}

TEST(AltPenalty, RaisesTheRatioToItsExponent) {
  EXPECT_EQ(altPenalty(std::nullopt), 1.0);
  EXPECT_EQ(altPenalty(1.0), 1.0);
  EXPECT_NEAR(altPenalty(0.5), std::pow(0.5, 1.2), 1e-15);
  EXPECT_EQ(altPenalty(0.0), 0.0);
}

TEST(ExpandOctaves, WorkedCases) {
  struct Case {
    const char* name;
    std::vector<double> input, expected;
  };
  const std::vector<Case> cases{
      {"125 and its levels; 375 out of range",
       {125},
       {125, 62.5, 250, 250.0 / 3, 187.5, 125.0 / 3}},
      {"200.5 lies within 1 % of 200 = 100 x 2",
       {100, 200.5},
       {100, 50, 200, 200.0 / 3, 150, 200.5 * 2 / 3}},
      {"out-of-range candidates add only their in-range levels", {252}, {126, 168, 84}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> out = expandOctaves(c.input);
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-9) << c.name;
  }
}

TEST(LagRange, FollowsTheTempoRangeAndTheEnvelopeLength) {
  struct Case {
    std::size_t frames;
    int minLag, maxLag;
  };
  for (const Case c : {Case{2580, 20, 130}, Case{132, 20, 130}, Case{131, 20, 129},
                       Case{100, 20, 98}, Case{25836, 20, 130}}) {
    const LagRange r = lagRange(c.frames, kFps);
    EXPECT_EQ(r.minLag, c.minLag) << c.frames;
    EXPECT_EQ(r.maxLag, c.maxLag) << c.frames;
  }
}

TEST(AcfCandidates, PulseTrainGivesItsTempoFirst) {
  const double period = periodFrames(120, kFps);
  const std::vector<float> env = normalize(pulseTrain(2580, period, 5), kFps);
  const std::vector<double> bpms = acfCandidates(env, kFps);
  ASSERT_FALSE(bpms.empty());
  EXPECT_LE(bpms.size(), kMaxAcfCandidates);
  EXPECT_NEAR(bpms.front(), 120, 1.2);
}

TEST(AcfCandidates, NoneWhenTheLagRangeDoesNotFit) {
  EXPECT_TRUE(acfCandidates(std::vector<float>(22, 1.0f), kFps).empty());
  EXPECT_TRUE(acfCandidates(std::vector<float>(2580, 0.0f), kFps).empty());
}

// Against a direct computation: DFT of the zero-padded signal, square root of the
// magnitude, inverse DFT, divided by the overlap.
TEST(Gacf, MatchesADirectComputation) {
  const std::vector<float> x{0.5f, 1.0f, 0.0f, 0.25f, 2.0f, 0.0f, 0.75f};  // padded to 16
  constexpr std::size_t n = 16;
  std::vector<double> compressed(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t m = 0; m < x.size(); ++m) {
      sum += double(x[m]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * m) / n);
    }
    compressed[k] = std::sqrt(std::abs(sum));
  }
  const std::vector<double> acf = gacf(x, 9);
  ASSERT_EQ(acf.size(), 10u);
  for (std::size_t lag = 0; lag < acf.size(); ++lag) {
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      sum += compressed[k] * std::polar(1.0, 2.0 * std::numbers::pi * double(k * lag) / n);
    }
    const double expected = lag < x.size() ? sum.real() / n / double(x.size() - lag) : 0.0;
    EXPECT_NEAR(acf[lag], expected, 1e-12) << "lag " << lag;
  }
}

TEST(SegScore, BestPhaseMeanAndAlternation) {
  // Impulses at frames 5, 15, 25, ...: with period 10 and 10 steps, phase 5 hits them all.
  const std::vector<float> even = pulseTrain(60, 10, 5);
  GridMeasure m = segScore(even, 0, 60, 10, 10);
  EXPECT_DOUBLE_EQ(m.score, 1.0);
  EXPECT_DOUBLE_EQ(m.phaseFrames, 5.0);
  EXPECT_DOUBLE_EQ(*m.alt, 1.0);

  // Every other impulse at half height: even points 1, odd points 0.5.
  std::vector<float> alternating = even;
  for (std::size_t i = 15; i < alternating.size(); i += 20) alternating[i] = 0.5f;
  m = segScore(alternating, 0, 60, 10, 10);
  EXPECT_DOUBLE_EQ(m.score, 0.75);
  EXPECT_DOUBLE_EQ(*m.alt, 0.5);

  // Halfway between frames the envelope is interpolated.
  m = segScore(pulseTrain(60, 10, 5), 0, 60, 10, 20);
  EXPECT_DOUBLE_EQ(m.score, 1.0);

  // Only phase 0 has two points before frame 11 (0 and 10): its mean wins even at 0.
  m = segScore(std::vector<float>(12, 0.0f), 0, 12, 10, 10);
  EXPECT_DOUBLE_EQ(m.score, 0.0);
  EXPECT_DOUBLE_EQ(m.phaseFrames, 0.0);
}

TEST(SegScore, EqualPhasesKeepTheFirst) {
  const std::vector<float> flat(100, 1.0f);
  const GridMeasure m = segScore(flat, 0, 100, 10, 10);
  EXPECT_DOUBLE_EQ(m.score, 1.0);
  EXPECT_DOUBLE_EQ(m.phaseFrames, 0.0);
}

TEST(GridScore, TwoPeriodsMustFit) {
  // 100 frames (a 1.2 s file): below about 103 BPM two periods do not fit.
  const std::vector<float> env(100, 1.0f);
  const GridMeasure slow = gridScore(env, kFps, 100, 4);
  EXPECT_EQ(slow.score, 0.0);
  EXPECT_FALSE(slow.alt.has_value());
  EXPECT_GT(gridScore(env, kFps, 110, 4).score, 0.0);
}

TEST(GridScore, SegmentsEachFindTheirPhase) {
  // The pulse shifts by half a period halfway through: one whole-envelope grid cannot
  // follow, 4 s segments can.
  const double period = periodFrames(120, kFps);
  std::vector<float> env = pulseTrain(1000, period, 3);
  const std::vector<float> shifted = pulseTrain(1000, period, 3 + period / 2);
  std::copy(shifted.begin() + 500, shifted.end(), env.begin() + 500);
  const double whole = gridScore(env, kFps, 120, 0).score;
  const double segmented = gridScore(env, kFps, 120, 4).score;
  EXPECT_GT(segmented, whole * 1.3);
}

// A plain reading of the grid measurement, point by point, to hold the blocked and
// reordered sums of segScore to.
GridMeasure directSegScore(const std::vector<float>& env, double from, double to, double period,
                           int steps) {
  GridMeasure best{0.0, 0.0, 1.0};
  bool found = false;
  for (int p = 0; p < steps; ++p) {
    const double ph = period * p / steps;
    double sum = 0, evenSum = 0, oddSum = 0;
    int count = 0;
    for (double t = from + ph; t < to - 1; t = from + ph + (count)*period) {
      const auto i = static_cast<std::size_t>(std::floor(t));
      const double v = env[i] * (1 - (t - double(i))) + env[i + 1] * (t - double(i));
      sum += v;
      (count % 2 == 0 ? evenSum : oddSum) += v;
      ++count;
    }
    if (count < 2) continue;
    const double value = sum / count;
    if (found && !(value > best.score)) continue;
    found = true;
    const double evenMean = evenSum / ((count + 1) / 2);
    const double oddMean = count / 2 > 0 ? oddSum / (count / 2) : 0.0;
    const double larger = std::max(evenMean, oddMean);
    best = {value, ph, larger > 0 ? std::min(evenMean, oddMean) / larger : 1.0};
  }
  return best;
}

GridMeasure directGridScore(const std::vector<float>& env, double bpm, double segS) {
  const double period = kFps * 60 / bpm, length = double(env.size());
  if (period <= 1 || 2 * period >= length) return {0, 0, std::nullopt};
  const int steps = std::max(20, std::min(96, int(std::lround(2 * period))));
  const double seg = std::max(4 * period, segS * kFps);
  if (segS == 0 || seg >= length) return directSegScore(env, 0, length, period, steps);
  double score = 0, alt = 0, phase = 0;
  int segments = 0;
  for (double s0 = 0; s0 + 2 * period < length; s0 = (segments)*seg) {
    const GridMeasure m = directSegScore(env, s0, std::min(length, s0 + seg), period, steps);
    if (segments == 0) phase = m.phaseFrames;
    score += m.score;
    alt += *m.alt;
    ++segments;
  }
  return {score / segments, phase, alt / segments};
}

// Across the tempo range, on a drum envelope and on noise, with and without segments.
TEST(GridScore, MatchesADirectReading) {
  signals::DrumPattern pattern;
  pattern.bpm = 131;
  pattern.durationS = 20;
  const OnsetEnvelopes raw = onsetEnvelope(signals::drumLoop(pattern));
  std::vector<float> noise(1500);
  signals::Noise gen(7);
  for (float& v : noise) v = static_cast<float>(std::max(0.0, gen.next()));
  for (const std::vector<float>& env : {normalize(raw.odf, raw.fps), noise}) {
    for (double bpm = 40; bpm <= 250; bpm += 3.7) {
      for (const double segS : {0.0, 4.0, 12.0, 40.0}) {
        const GridMeasure got = gridScore(env, kFps, bpm, segS);
        const GridMeasure want = directGridScore(env, bpm, segS);
        // The searches' widened copy gives the very same measurement.
        const GridMeasure wide =
            gridScore(std::vector<double>(env.begin(), env.end()), kFps, bpm, segS);
        EXPECT_EQ(wide.score, got.score);
        EXPECT_EQ(wide.phaseFrames, got.phaseFrames);
        EXPECT_NEAR(got.score, want.score, 1e-9 * (1 + want.score)) << bpm << " " << segS;
        EXPECT_NEAR(got.phaseFrames, want.phaseFrames, 1e-9) << bpm << " " << segS;
        ASSERT_EQ(got.alt.has_value(), want.alt.has_value()) << bpm << " " << segS;
        if (want.alt) {
          EXPECT_NEAR(*got.alt, *want.alt, 1e-9) << bpm << " " << segS;
        }
      }
    }
  }
}

TEST(SearchLadder, WindowOutsideTheTempoRangeKeepsTheStart) {
  const std::vector<float> env = pulseTrain(2580, periodFrames(120, kFps), 5);
  const Candidate c = searchLadder(env, kFps, 300, kRefineLadderS, kRefineSpan);
  EXPECT_EQ(c.bpm, 300);
  EXPECT_EQ(c.score, 0);
  EXPECT_EQ(c.raw, 0);
  EXPECT_EQ(c.phaseFrames, 0);
  EXPECT_EQ(c.altFactor, 1);
}

TEST(SearchLadder, PrescoreReturnsOneOfItsGridPoints) {
  signals::DrumPattern pattern;
  pattern.bpm = 117.3;
  const OnsetEnvelopes raw = onsetEnvelope(signals::drumLoop(pattern));
  const std::vector<float> odf = normalize(raw.odf, raw.fps);
  const double start = 118;
  const Candidate c = prescore(odf, raw.fps, start);
  const double lo = start * (1 - kPrescoreSpan), hi = start * (1 + kPrescoreSpan);
  bool onGrid = false;
  for (int i = 0; i <= kLadderSteps; ++i) onGrid |= c.bpm == lo + (hi - lo) * i / kLadderSteps;
  EXPECT_TRUE(onGrid) << c.bpm;

  const Candidate refined = refine(odf, raw.fps, start);
  EXPECT_NEAR(refined.bpm, 117.3, 0.02);
  EXPECT_GE(refined.score, c.score * 0.5);
}

TEST(SelectLeader, SortedWithHalfAndDoubleExamined) {
  signals::DrumPattern pattern;
  pattern.bpm = 100;
  const OnsetEnvelopes raw = onsetEnvelope(signals::drumLoop(pattern));
  const std::vector<float> odf = normalize(raw.odf, raw.fps);
  const std::vector<Candidate> finals = selectLeader(odf, raw.fps);
  ASSERT_FALSE(finals.empty());
  EXPECT_LE(finals.size(), 6u);
  EXPECT_TRUE(
      std::is_sorted(finals.begin(), finals.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; }));
  const double lead = finals.front().bpm;
  EXPECT_NEAR(lead, 100, 0.05);
  for (const double other : {lead / 2, lead * 2}) {
    EXPECT_TRUE(std::any_of(finals.begin(), finals.end(), [&](const Candidate& c) {
      return std::abs(c.bpm - other) / other < 0.03;
    })) << other;
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Impulses every 40 frames from frame 0; `strength(k)` gives the k-th its height.
template <typename Strength>
std::vector<float> impulses(Strength strength) {
  std::vector<float> env(4000, 0.0f);
  for (std::size_t k = 0; 40 * k < env.size(); ++k) env[40 * k] = static_cast<float>(strength(k));
  return env;
}

// A level's grid (phase 0, on the first impulse) at a multiple of the impulses' tempo.
Candidate levelAt(double ratio) {
  return {kFramesPerSecond * 60 / 40 * ratio, 1.0, 1.0, 0.0, 1.0};
}

// What a level's grid finds, read from envelopes whose answer is plain.
TEST(LevelFeatures, TwosThreesHalvesAndSubdivision) {
  const double fps = kFramesPerSecond;
  const std::vector<float> even = impulses([](std::size_t) { return 1.0; });
  const LevelFeatures same = levelFeatures(even, {}, {}, fps, levelAt(1));
  EXPECT_NEAR(same.twos, 0.0, 1e-9);
  EXPECT_NEAR(same.threes, 0.0, 1e-9);
  EXPECT_NEAR(same.halves, std::log(1.05 / 0.05), 1e-9);  // nothing halfway
  EXPECT_NEAR(same.subdivision, std::log(0.05 / 1.05), 1e-9);  // nor anywhere between
  // Counted as far as the signal's length lets the chords count (11.6 s: 0.45), and not under
  // 80 BPM, where no slower beat is left.
  const std::vector<float> shortEven(even.begin(), even.begin() + 1000);
  EXPECT_NEAR(levelFeatures(shortEven, {}, {}, fps, levelAt(1)).subdivision,
              (1000 / fps - kChangeMinS) / (kChangeFullS - kChangeMinS) * std::log(0.05 / 1.05),
              1e-9);
  const std::vector<float> slow = impulses([](std::size_t k) { return k % 2 == 0 ? 1.0 : 0.0; });
  EXPECT_EQ(levelFeatures(slow, {}, {}, fps, levelAt(0.5)).subdivision, 0.0);
  // Swung eighths: a softer hit two thirds of the way to the next beat (60 frames apart).
  std::vector<float> swing(4000, 0.0f);
  for (std::size_t k = 0; 60 * k < swing.size(); ++k) {
    swing[60 * k] = 1.0f;
    if (60 * k + 40 < swing.size()) swing[60 * k + 40] = 0.5f;
  }
  const Candidate swingBeat{kFramesPerSecond, 1.0, 1.0, 0.0, 1.0};  // 60 frames
  const LevelFeatures swung = levelFeatures(swing, {}, {}, fps, swingBeat);
  EXPECT_NEAR(swung.subdivision, std::log(0.55 / 1.05), 1e-6);
  EXPECT_NEAR(swung.halves, std::log(1.05 / 0.05), 1e-6);  // which halfway misses
  // At twice the tempo every other point is empty: the level is excluded, unless no level is
  // left. (Normalised to unit RMS, an impulse every 40 frames stands sqrt(40) high.)
  const double click = std::sqrt(40.0);
  const std::vector<float> clicks = impulses([&](std::size_t) { return click; });
  const LevelFeatures doubled = levelFeatures(clicks, {}, {}, fps, levelAt(2));
  EXPECT_NEAR(doubled.twos, std::log(0.05 / (click + 0.05)), 1e-6);
  EXPECT_TRUE(std::isinf(levelDecision(doubled)));
  EXPECT_TRUE(std::isfinite(levelDecision(doubled, false)));
  EXPECT_NEAR(doubled.octaves, std::log2(levelAt(2).bpm / kLevelReferenceBpm), 1e-12);
  // A soft off-beat, a thirtieth of the beat (a march's, a two-beat show tune's), is no empty one.
  const std::vector<float> march =
      impulses([&](std::size_t k) { return k % 2 == 0 ? click : click / 30; });
  EXPECT_TRUE(std::isfinite(levelDecision(levelFeatures(march, {}, {}, fps, levelAt(1)))));

  // A strong beat on every third impulse: the impulses' grid counts it in threes, the grid
  // three impulses long meets strong beats only.
  const std::vector<float> waltz = impulses([](std::size_t k) { return k % 3 == 0 ? 1.0 : 0.25; });
  EXPECT_NEAR(levelFeatures(waltz, {}, {}, fps, levelAt(1)).threes, std::log(0.30 / 1.05), 1e-9);
  EXPECT_NEAR(levelFeatures(waltz, {}, {}, fps, levelAt(1.0 / 3)).threes, 0.0, 1e-9);
}

// Whether a level within 1 % of bpm was judged.
bool levelNear(const LevelChoice& choice, double bpm) {
  return std::any_of(choice.levels.begin(), choice.levels.end(), [&](const LevelJudgement& j) {
    return std::abs(j.record.bpm - bpm) < 0.01 * bpm;
  });
}

// A leader three quarters of the beat meets the bar's accent on every third point and nothing
// on the others: its beat is four thirds of it, which is measured then (and only then, and
// only over a signal long enough for the chords and the bass line to count).
TEST(ChooseLevel, ALeaderAThirdOffTheBeatReachesFourThirds) {
  const double fps = kFramesPerSecond;
  const double click = std::sqrt(40.0);
  const double beatBpm = levelAt(1).bpm;

  const std::vector<float> bars =  // 46 s
      impulses([&](std::size_t k) { return k % 4 == 0 ? 2 * click : click; });
  const Candidate dotted = fullScore(bars, fps, beatBpm * 3 / 4);
  const std::vector<Candidate> dottedFinals{dotted};
  ASSERT_LT(levelFeatures(bars, {}, {}, fps, dotted).threes, kDottedThrees);
  const LevelChoice choice = chooseLevel(bars, {}, {}, fps, dottedFinals);
  EXPECT_TRUE(levelNear(choice, beatBpm));
  EXPECT_NEAR(choice.answer.bpm, beatBpm, 0.01 * beatBpm);

  for (const auto& [frames, measured] : {std::pair{600, false}, std::pair{1100, true}}) {
    SCOPED_TRACE(frames / fps);  // 7 s, 12.8 s
    const std::vector<float> cut(bars.begin(), bars.begin() + frames);
    const std::vector<Candidate> cutFinals{fullScore(cut, fps, beatBpm * 3 / 4)};
    EXPECT_EQ(levelNear(chooseLevel(cut, {}, {}, fps, cutFinals), beatBpm), measured);
  }

  // A waltz's beats counted in threes are uneven, not empty: no extra level.
  const std::vector<float> waltz =
      impulses([&](std::size_t k) { return k % 3 == 0 ? click : click / 4; });
  const std::vector<Candidate> waltzFinals{fullScore(waltz, fps, beatBpm)};
  EXPECT_FALSE(levelNear(chooseLevel(waltz, {}, {}, fps, waltzFinals), beatBpm * 4 / 3));
}

// Beats `period` frames apart with every fourth one stronger, led at the bar: the beat, four
// times the leader, is judged too when the leader is slow enough to be a bar (the bar of 184.6
// BPM), not when it may be a beat itself (the bar of 224.7 BPM, 56.2).
TEST(ChooseLevel, ALeaderAtTheBarReachesItsBeat) {
  const double fps = kFramesPerSecond;
  for (const auto& [period, reached] : {std::pair{28, true}, std::pair{23, false}}) {
    std::vector<float> bars(4000, 0.0f);
    for (std::size_t k = 0; period * k < bars.size(); ++k)
      bars[period * k] = k % 4 == 0 ? 2.0f : 1.0f;
    const double beatBpm = 60.0 * fps / period;
    SCOPED_TRACE(beatBpm);
    const std::vector<Candidate> finals{fullScore(bars, fps, beatBpm / 4)};
    const LevelChoice choice = chooseLevel(bars, {}, {}, fps, finals);
    EXPECT_EQ(levelNear(choice, beatBpm), reached);
  }
}

// A second reading of the same music weighs the first one's decision on each level. A level
// the first did not judge counts as its weakest: a reading that judged one level alone says
// nothing for or against any level.
TEST(ChooseLevel, AnEarlierReadingOfTheSameMusicWeighsIn) {
  const double fps = kFramesPerSecond;
  const std::vector<float> beats =
      impulses([](std::size_t k) { return k % 2 == 0 ? 1.0 : 0.6; });
  const std::vector<Candidate> finals{fullScore(beats, fps, levelAt(1).bpm)};
  const LevelChoice alone = chooseLevel(beats, {}, {}, fps, finals);
  ASSERT_GT(alone.margin, 0.0);
  const LevelJudgement& best = alone.levels.front();
  const auto rival = std::find_if(alone.levels.begin(), alone.levels.end(), [&](const auto& j) {
    return std::abs(j.record.bpm - best.record.bpm) > kSameLevelDistance * best.record.bpm;
  });
  ASSERT_NE(rival, alone.levels.end());

  // The first reading preferred the rival by three margins: at half weight it wins by one.
  const std::vector<LevelJudgement> rivalAhead{{rival->record, 0.0, rival->start},
                                               {best.record, -3 * alone.margin, best.start}};
  const LevelChoice swayed = chooseLevel(beats, {}, {}, fps, finals, {rivalAhead, 0.5});
  EXPECT_NEAR(swayed.answer.bpm, rival->record.bpm, kSameLevelDistance * rival->record.bpm);
  EXPECT_NEAR(swayed.margin, alone.margin / 2, 1e-9);
  const LevelChoice unweighed = chooseLevel(beats, {}, {}, fps, finals, {rivalAhead, 0.0});
  EXPECT_EQ(unweighed.answer.bpm, alone.answer.bpm);
  EXPECT_EQ(unweighed.margin, alone.margin);

  const std::vector<LevelJudgement> rivalOnly{{rival->record, 10.0, rival->start}};
  const LevelChoice even = chooseLevel(beats, {}, {}, fps, finals, {rivalOnly, 1.0});
  EXPECT_EQ(even.answer.bpm, alone.answer.bpm);
  EXPECT_NEAR(even.margin, alone.margin, 1e-9);
}

// A bass line of `beats` beats of 40 envelope frames whose note (a band of the low spectrum)
// changes on every beat.
std::vector<BassBands> walkingBass(std::size_t beats) {
  const std::size_t perBeat = 40 / kBassHopFrames;
  std::vector<BassBands> entries(perBeat * beats, BassBands{});
  for (std::size_t j = 0; j < entries.size(); ++j)
    entries[j][(j / perBeat) % 2 == 0 ? 6 : 13] = 3.0f;
  return entries;
}

// The notes change across the beats and never across the points halfway between; a grid at
// half the tempo finds changes at both, and the grid between the beats none at its points.
TEST(LevelFeatures, BassLineChangesOnTheBeat) {
  const double fps = kFramesPerSecond;
  const BassLine line(walkingBass(64), fps);  // 30 s
  const double full = std::log((1 + kBassFloor) / kBassFloor);
  EXPECT_NEAR(line.beatsOverHalfway(40, 0), full, 1e-9);
  EXPECT_NEAR(line.beatsOverHalfway(40, 20), -full, 1e-9);
  EXPECT_NEAR(line.beatsOverHalfway(80, 0), 0.0, 1e-9);
  LevelFeatures beat{}, half{};
  beat.bassChanges = line.beatsOverHalfway(40, 0);
  half.bassChanges = line.beatsOverHalfway(80, 0);
  EXPECT_GT(levelDecision(beat), levelDecision(half));
  // A 12 s line counts about half; nothing to hear, nothing counts.
  const double twelveS = 26 * 40 / fps;
  EXPECT_NEAR(BassLine(walkingBass(26), fps).beatsOverHalfway(40, 0),
              (twelveS - kChangeMinS) / (kChangeFullS - kChangeMinS) * full, 0.01 * full);
  EXPECT_EQ(BassLine().beatsOverHalfway(40, 0), 0.0);
  EXPECT_EQ(BassLine(std::vector<BassBands>(1280, BassBands{}), fps).beatsOverHalfway(40, 0), 0.0);
}

// Chromas of `beats` beats of 40 frames: a held chord that changes every `changeEvery` beats,
// or (held = false) only a one-frame hit at each beat's start, its pitch class changing as the
// chord would.
std::vector<Chroma> chordFrames(std::size_t beats, std::size_t changeEvery, bool held) {
  std::vector<Chroma> frames(40 * beats, Chroma{});
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::size_t beat = f / 40;
    if (!held && f % 40 != 0) continue;
    const std::size_t root = (beat / changeEvery) % 2 == 0 ? 3 : 8;  // C, F
    for (const std::size_t step : {0, 4, 7}) frames[f][(root + step) % kPitchClasses] = 1.0f;
  }
  return frames;
}

// Changes on every fourth beat gather in one class of four at the beat's level, and on every
// other beat at half its tempo; they are trusted only where the sound is held and long enough.
TEST(LevelFeatures, ChordChanges) {
  const double fps = kFramesPerSecond;
  const std::vector<Chroma> song = chordFrames(64, 4, true);  // 30 s
  const ChordChanges beat = chordChanges(song, fps, 40, 0);
  // Every change in one class: about 4 x the mean change (a grid's ends round it).
  EXPECT_NEAR(beat.inFours, 4.0, 0.15);
  EXPECT_NEAR(beat.inTwos, 2.0, 0.05);
  EXPECT_EQ(beat.trust, 1.0);
  const ChordChanges half = chordChanges(song, fps, 80, 0);
  EXPECT_NEAR(half.inTwos, 2.0, 0.05);
  EXPECT_NEAR(half.inFours, 4.0 / 3, 0.05);  // bars start on two classes of four
  EXPECT_GT(levelDecision({0, 0, 0, 0, 0, 0, beat}), levelDecision({0, 0, 0, 0, 0, 0, half}));

  EXPECT_EQ(chordChanges(chordFrames(64, 4, false), fps, 40, 0).trust, 0.0);         // hits only
  const double twelveS = 26 * 40 / fps;
  EXPECT_NEAR(chordChanges(chordFrames(26, 4, true), fps, 40, 0).trust,
              (twelveS - kChangeMinS) / (kChangeFullS - kChangeMinS), 1e-9);
  EXPECT_EQ(chordChanges(chordFrames(16, 4, true), fps, 40, 0).trust, 0.0);  // 7.4 s
  EXPECT_EQ(chordChanges(chordFrames(6, 4, true), fps, 40, 0).inFours, 0.0);  // too few beats
}

// An excluded level (every other beat empty of onsets) cannot win, but where chords are held
// through the beats it may still be the beat: it narrows the answer's margin, at a discount.
// Where the chords are mere hits, or nothing sounds at all, the exclusion stands.
TEST(ChooseLevel, AnExcludedLevelWithHeldChordsNarrowsTheMargin) {
  const double fps = kFramesPerSecond;
  const double click = std::sqrt(40.0);
  const std::vector<float> env =  // 46 s: a click on every other point of 129 BPM
      impulses([&](std::size_t k) { return k % 2 == 0 ? click : 0.0; });
  const double beatBpm = levelAt(0.5).bpm, doubledBpm = levelAt(1).bpm;
  const std::vector<Candidate> finals{fullScore(env, fps, beatBpm)};
  const std::size_t beats = env.size() / 40;
  struct Case {
    const char* name;
    std::vector<Chroma> chords;
    bool doubted;
  };
  const std::vector<Case> cases{{"held chords", chordFrames(beats, 4, true), true},
                                {"chord hits", chordFrames(beats, 4, false), false},
                                {"no pitch", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelChoice choice = chooseLevel(env, c.chords, {}, fps, finals);
    EXPECT_NEAR(choice.answer.bpm, beatBpm, 0.01 * beatBpm);
    const auto doubled =
        std::find_if(choice.levels.begin(), choice.levels.end(), [&](const LevelJudgement& j) {
          return std::abs(j.record.bpm - doubledBpm) < 0.01 * doubledBpm;
        });
    ASSERT_NE(doubled, choice.levels.end());
    ASSERT_TRUE(std::isinf(doubled->decision));
    const LevelFeatures features = levelFeatures(env, c.chords, BassLine(), fps, doubled->record);
    const double doubtedMargin =
        choice.levels.front().decision - (levelDecision(features, false) - kExcludedRivalDiscount);
    if (c.doubted) {
      EXPECT_NEAR(choice.margin, doubtedMargin, 1e-9);
    } else {
      EXPECT_GT(choice.margin, doubtedMargin + 0.5);
    }
  }
}

// Clicks of unit height every `period` frames from frame 20, each moved by `wander` * sin(2 pi
// k / 40) frames (k the click's number: a beat that breathes over 40 beats) and by a jitter of up
// to `jitter` frames either way, with half-height clicks halfway between.
std::vector<float> breathingClicks(double seconds, double period, double wander, int jitter,
                                   std::vector<double>* beats = nullptr) {
  std::vector<float> env(static_cast<std::size_t>(seconds * kFps), 0.0f);
  for (int k = 0;; ++k) {
    const double t = 20 + k * period + wander * std::sin(2 * std::numbers::pi * k / 40) +
                     (k * 5 % (2 * jitter + 1)) - jitter;
    const auto at = static_cast<std::size_t>(std::floor(t + 0.5));
    if (at + period / 2 + 1 >= env.size()) break;
    env[at] = 1.0f;
    env[at + static_cast<std::size_t>(period / 2)] = 0.5f;
    if (beats) beats->push_back(static_cast<double>(at));
  }
  return env;
}

// The largest distance of an envelope's unit clicks (0.7 and more, between frames after a
// redraw) from the even grid fitted to them.
double unevenness(std::span<const float> env) {
  std::vector<double> at;
  for (std::size_t i = 1; i + 1 < env.size(); ++i) {
    if (env[i] >= 0.5f && env[i] >= env[i - 1] && env[i] > env[i + 1] &&
        env[i] + std::max(env[i - 1], env[i + 1]) >= 0.7f) {
      // The centre of the click, split over two frames by the redraw.
      const double left = env[i - 1], right = env[i + 1];
      at.push_back(static_cast<double>(i) +
                   (right > left ? right : -left) / (env[i] + std::max(left, right)));
    }
  }
  const double n = static_cast<double>(at.size());
  double mk = (n - 1) / 2, mt = 0, cov = 0, var = 0;
  for (const double t : at) mt += t / n;
  for (std::size_t k = 0; k < at.size(); ++k) {
    cov += (static_cast<double>(k) - mk) * (at[k] - mt);
    var += (static_cast<double>(k) - mk) * (static_cast<double>(k) - mk);
  }
  double worst = 0;
  for (std::size_t k = 0; k < at.size(); ++k) {
    worst = std::max(worst, std::abs(at[k] - (mt + cov / var * (static_cast<double>(k) - mk))));
  }
  return worst;
}

TEST(SteadyBeat, TheTrackerFollowsAWanderingBeat) {
  std::vector<double> clicks;
  const std::vector<float> env = breathingClicks(30, 40, 5, 0, &clicks);
  EXPECT_EQ(trackBeats(env, 40), clicks);
}

TEST(SteadyBeat, AWanderingBeatIsRedrawnEvenlyAndASteadyOneLeftAlone) {
  const double period = 40, bpm = 60 * kFps / period;
  struct Case {
    const char* name;
    double seconds, wander;
    int jitter;
    bool redrawn;
    double evenWithin;  // frames, when redrawn: the jitter stays
  };
  for (const Case c : {Case{"breathing 5 frames either way", 30, 5, 0, true, 2.0},
                       Case{"the same, played a frame early or late", 30, 5, 1, true, 3.0},
                       Case{"steady, played a frame early or late", 30, 0, 1, false, 0},
                       Case{"steady, played up to 3 frames early or late", 30, 0, 3, false, 0},
                       Case{"breathing, but too short to tell", 12, 5, 0, false, 0}}) {
    SCOPED_TRACE(c.name);
    const std::vector<float> env = breathingClicks(c.seconds, period, c.wander, c.jitter);
    const std::vector<Chroma> chroma(env.size());
    const std::vector<BassBands> bass(env.size() / kBassHopFrames);
    const std::optional<SteadyEnvelopes> steady = steadied(env, chroma, bass, kFps, bpm);
    ASSERT_EQ(steady.has_value(), c.redrawn);
    if (!steady) continue;
    EXPECT_GT(unevenness(env), 4.0);
    EXPECT_LT(unevenness(steady->odf), c.evenWithin);
    EXPECT_EQ(steady->chroma.size(), chroma.size());
    EXPECT_EQ(steady->bass.size(), bass.size());
  }
}

TEST(SteadyBeat, AClockThatFitsNoBetterIsNotRedrawn) {
  // Two parts 3 frames apart on every beat, each the louder for 10 beats in turn: the tracker
  // follows the louder one, but a clock redrawn on it fits the music no better.
  const double period = 40;
  std::vector<float> env(static_cast<std::size_t>(30 * kFps), 0.0f);
  for (std::size_t k = 0; 20 + k * 40 + 7 < env.size(); ++k) {
    const bool firstLouder = k / 10 % 2 == 0;
    env[20 + k * 40] = firstLouder ? 1.0f : 0.8f;
    env[20 + k * 40 + 3] = firstLouder ? 0.8f : 1.0f;
  }
  const std::vector<Chroma> chroma(env.size());
  const std::vector<BassBands> bass(env.size() / kBassHopFrames);
  EXPECT_FALSE(steadied(env, chroma, bass, kFps, 60 * kFps / period).has_value());
}

}  // namespace
}  // namespace tolvane
