// Whole analyses of synthetic signals whose answer is known.

#include "tolvane/analyze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis_stream.h"
#include "resample.h"
#include "signals.h"

namespace tolvane {
namespace {

AnalysisOutcome analyzeSignal(const std::vector<float>& x, double rateHz, double durationS = 0) {
  return analyze(AnalysisRequest{x, rateHz, durationS});
}

void expectWellFormed(const AnalysisResult& r) {
  EXPECT_GE(r.confidence, 0.0);
  EXPECT_LE(r.confidence, 1.0);
  EXPECT_GE(r.downbeat, 0);
  EXPECT_LE(r.downbeat, 3);
  EXPECT_LE(r.alternatives.size(), 3u);
  EXPECT_GE(r.beatOffsetS, 0.0);
  EXPECT_TRUE(std::isfinite(r.bpm));
}

// How the method reads a drum pattern: at its tempo, or at another metric level. The level
// decision weighs grid score, a prior over tapped tempos and what the grid finds between and
// across its beats, and where the low sound changes; a synthetic pattern at 60 to 70 BPM, whose
// eighth-note hi-hats make a grid twice as fast nearly as strong, reads at double tempo.
// Where the method reads another level, the true tempo must be among the alternatives, which
// the result panel's x2 and /2 buttons reach.
enum class Reading { Tempo, HalfTempo, DoubleTempo };

struct DrumCase {
  double bpm;
  Reading reading;
};

void expectReadings(const signals::DrumPattern& groove, const std::vector<DrumCase>& cases) {
  for (const DrumCase& c : cases) {
    signals::DrumPattern pattern = groove;
    pattern.bpm = c.bpm;
    const AnalysisOutcome out = analyzeSignal(signals::drumLoop(pattern), pattern.rateHz);
    ASSERT_TRUE(out.ok()) << c.bpm << ": " << out.error;
    const AnalysisResult& r = *out.result;
    const double read = c.reading == Reading::Tempo       ? c.bpm
                        : c.reading == Reading::HalfTempo ? c.bpm / 2
                                                          : c.bpm * 2;
    // The answer is a plain value, so 0.05 BPM is generous.
    EXPECT_NEAR(r.bpm, read, 0.05) << "read " << c.bpm << " as " << r.bpm;
    if (c.reading != Reading::Tempo) {
      EXPECT_TRUE(std::any_of(r.alternatives.begin(), r.alternatives.end(), [&](double a) {
        return std::abs(a - c.bpm) < 0.05;
      })) << c.bpm;
    }
    EXPECT_FALSE(r.snapped) << c.bpm;
    expectWellFormed(r);
  }
}

// 30 s of kick on 1 and 3, snare on 2 and 4, hi-hat on the eighths.
TEST(DrumTempo, RockBeat) {
  using enum Reading;
  expectReadings(signals::DrumPattern{}, {{60, Tempo},
                                          {72, Tempo},
                                          {85, Tempo},
                                          {90, Tempo},
                                          {100, Tempo},
                                          {110, Tempo},
                                          {120, Tempo},
                                          {128, Tempo},
                                          {140, Tempo},
                                          {150, Tempo},
                                          {160, Tempo},
                                          {174, Tempo},
                                          {190, Tempo},
                                          {200, Tempo}});
}

// Kick on every beat with a beater click, a tight snare on 2 and 4, off-beat hi-hats.
TEST(DrumTempo, FourOnTheFloor) {
  signals::DrumPattern groove;
  groove.fourOnTheFloor = true;
  groove.kickClickGain = 0.5;
  groove.snareDecayS = 0.03;
  using enum Reading;
  expectReadings(groove, {{70, DoubleTempo},
                          {100, Tempo},
                          {124, Tempo},
                          {150, Tempo},
                          {160, Tempo},
                          {180, Tempo},
                          {200, Tempo}});
}

// The rock beat with held triads over it that change on each bar's first beat (C, Am, F, G).
std::vector<float> rockBeatWithChords(double bpm) {
  signals::DrumPattern pattern;
  pattern.bpm = bpm;
  std::vector<float> x = signals::drumLoop(pattern);
  const std::array<std::array<double, 3>, 4> chords{{{261.63, 329.63, 392.00},
                                                     {220.00, 261.63, 329.63},
                                                     {174.61, 220.00, 261.63},
                                                     {196.00, 246.94, 293.66}}};
  const double barS = 4 * 60 / bpm;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / pattern.rateHz;
    const auto bar = static_cast<std::size_t>(t / barS);
    for (const double hz : chords[bar % chords.size()]) {
      x[i] += static_cast<float>(0.08 * std::sin(2 * std::numbers::pi * hz * t));
    }
  }
  return x;
}

// Held chords that change on each bar's first beat keep the rock beat at its tempo from 66 to
// 190. (At 60 the prior over tapped tempos still wins: 120, where the drums alone are read at
// 60.)
TEST(DrumTempo, ChordChangesMarkTheBar) {
  for (const double bpm : {66.0, 72.0, 85.0, 120.0, 150.0, 174.0, 190.0}) {
    const AnalysisOutcome out = analyzeSignal(rockBeatWithChords(bpm), 22050);
    ASSERT_TRUE(out.ok()) << bpm << ": " << out.error;
    EXPECT_NEAR(out.result->bpm, bpm, 0.05) << bpm;
  }
}

TEST(Analyze, OtherSampleRatesGiveTheSameTempo) {
  for (const double rate : {44100.0, 48000.0, 32000.0, 11025.0}) {
    signals::DrumPattern pattern;
    pattern.bpm = 104;
    pattern.rateHz = rate;
    pattern.durationS = 20;
    const AnalysisOutcome out = analyzeSignal(signals::drumLoop(pattern), rate);
    ASSERT_TRUE(out.ok()) << rate << ": " << out.error;
    EXPECT_NEAR(out.result->bpm, 104, 0.05) << rate;
  }
}

TEST(Analyze, WholeBarLoopsSnapToTheExactTempo) {
  struct Case {
    double bpm;
    int bars;
  };
  for (const Case c :
       {Case{120, 8}, Case{120, 4}, Case{95, 4}, Case{95, 8}, Case{133, 8}, Case{87, 4}}) {
    signals::DrumPattern pattern;
    pattern.bpm = c.bpm;
    pattern.durationS = c.bars * 4 * 60.0 / c.bpm;
    const std::vector<float> x = signals::drumLoop(pattern);
    const double durationS = static_cast<double>(x.size()) / pattern.rateHz;
    const AnalysisOutcome out = analyzeSignal(x, pattern.rateHz, durationS);
    ASSERT_TRUE(out.ok()) << c.bpm << ": " << out.error;
    ASSERT_TRUE(out.result->snapped) << c.bpm << " x " << c.bars;
    EXPECT_EQ(out.result->snapped->bars, c.bars) << c.bpm;
    EXPECT_EQ(out.result->snapped->beats, 4 * c.bars) << c.bpm;
    EXPECT_DOUBLE_EQ(out.result->bpm, 60.0 * 4 * c.bars / durationS) << c.bpm;
    expectWellFormed(*out.result);
  }
}

TEST(Analyze, BeatOffsetAndDownbeatFollowTheKick) {
  for (const double firstBeatS : {0.3, 0.71}) {
    signals::DrumPattern pattern;
    pattern.bpm = 120;
    pattern.firstBeatS = firstBeatS;
    pattern.kickOnThree = false;  // kick on beat 1 only
    const AnalysisOutcome out = analyzeSignal(signals::drumLoop(pattern), pattern.rateHz);
    ASSERT_TRUE(out.ok()) << out.error;
    const AnalysisResult& r = *out.result;
    const double beatS = 60 / r.bpm;
    // Beat 0 lies on a hit: a whole number of beats from the first kick, within 15 ms.
    const double beats = (r.beatOffsetS - firstBeatS) / beatS;
    EXPECT_NEAR(beats, std::round(beats), 0.015 / beatS) << firstBeatS;
    // The downbeat's beats are the kicks: a whole number of bars from the first one.
    const double bars = (r.beatOffsetS + r.downbeat * beatS - firstBeatS) / (4 * beatS);
    EXPECT_NEAR(bars, std::round(bars), 0.015 / (4 * beatS)) << firstBeatS;
  }
}

TEST(Analyze, LongFilesCountTheOffsetFromTheFileStart) {
  // 320 s: 20 quiet seconds, then the pattern. The analysed stretch starts at 20 s.
  signals::DrumPattern pattern;
  pattern.bpm = 126;
  pattern.durationS = 320;
  pattern.firstBeatS = 0.25;
  std::vector<float> x = signals::drumLoop(pattern);
  std::fill_n(x.begin(), 20 * 22050, 0.0f);
  const AnalysisOutcome out = analyzeSignal(x, pattern.rateHz, 320);
  ASSERT_TRUE(out.ok()) << out.error;
  const AnalysisResult& r = *out.result;
  EXPECT_NEAR(r.bpm, 126, 0.01);
  EXPECT_GE(r.beatOffsetS, 20.0);
  const double beats = (r.beatOffsetS - pattern.firstBeatS) / (60 / r.bpm);
  EXPECT_NEAR(beats, std::round(beats), 0.015 / (60 / r.bpm));
  EXPECT_FALSE(r.snapped);  // longer than any loop
}

TEST(Analyze, MinimumLength) {
  signals::DrumPattern pattern;
  pattern.durationS = 2;
  std::vector<float> x = signals::drumLoop(pattern);
  x.resize(26'460);  // exactly 1.2 s
  const AnalysisOutcome enough = analyzeSignal(x, 22050);
  EXPECT_NE(enough.error, kTooShortError);
  EXPECT_TRUE(enough.ok()) << enough.error;
  x.resize(26'459);
  EXPECT_EQ(analyzeSignal(x, 22050).error, kTooShortError);
  EXPECT_FALSE(analyzeSignal(x, 22050).ok());

  pattern.rateHz = 44100;
  pattern.durationS = 1.0;
  EXPECT_EQ(analyzeSignal(signals::drumLoop(pattern), 44100).error, kTooShortError);
  EXPECT_EQ(analyzeSignal({}, 44100).error, kTooShortError);
}

std::vector<float> mixOf(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out(parts.begin()->size(), 0.0f);
  for (const std::vector<float>& part : parts) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += part[i];
  }
  return out;
}

std::vector<float> scaled(std::vector<float> x, double gain) {
  for (float& v : x) v = static_cast<float>(v * gain);
  return x;
}

// Clicks (single-sample impulses) at the given times in seconds.
std::vector<float> clicks(double durationS, const std::vector<double>& atS) {
  std::vector<float> x(static_cast<std::size_t>(durationS * 22050), 0.0f);
  for (const double t : atS) x[static_cast<std::size_t>(t * 22050)] = 0.9f;
  return x;
}

struct NamedSignal {
  const char* name;
  std::vector<float> samples;
};

// Steady tones ripple from frame to frame (leakage of the mirror image, beating of close
// partials); normalisation would scale that up into a pulse with a tempo. A lone click
// is one event, and one event has no tempo.
TEST(Analyze, NoRhythmInSteadySignals) {
  using signals::sineTone;
  const std::vector<NamedSignal> cases{
      {"silence", std::vector<float>(10 * 22050, 0.0f)},
      {"constant", std::vector<float>(10 * 22050, 0.5f)},
      {"440 Hz sine", sineTone(440, 22050, 10, 0.5)},
      {"55 Hz sine", sineTone(55, 22050, 10, 0.9)},
      {"quiet 55 Hz sine", sineTone(55, 22050, 10, 0.001)},
      {"C major chord", mixOf({sineTone(261.63, 22050, 10, 0.3), sineTone(329.63, 22050, 10, 0.3),
                               sineTone(392, 22050, 10, 0.3)})},
      {"one click in 10 s of silence", clicks(10, {5.0})},
  };
  for (const NamedSignal& c : cases) {
    const AnalysisOutcome out = analyzeSignal(c.samples, 22050, 10);
    EXPECT_FALSE(out.ok()) << c.name << " read as " << (out.ok() ? out.result->bpm : 0);
    EXPECT_EQ(out.error, kNoRhythmError) << c.name;
  }
}

// Close low partials beat slowly enough to look like onsets, and a very low tone ripples as
// much as soft music rises; if such a sound is answered, the answer must read as a guess.
TEST(Analyze, LowSteadySoundsAreRefusedOrLowConfidence) {
  using signals::sineTone;
  const std::vector<NamedSignal> cases{
      {"beating low chord", mixOf({sineTone(55, 22050, 10, 0.3), sineTone(82.41, 22050, 10, 0.3),
                                   sineTone(110, 22050, 10, 0.3)})},
      {"30 Hz sine", sineTone(30, 22050, 10, 0.9)},
      {"low E chord", mixOf({sineTone(41.2, 22050, 10, 0.3), sineTone(61.7, 22050, 10, 0.3),
                             sineTone(82.4, 22050, 10, 0.3)})},
  };
  for (const NamedSignal& c : cases) {
    const AnalysisOutcome out = analyzeSignal(c.samples, 22050, 10);
    if (out.ok()) {
      EXPECT_LT(out.result->confidence, 0.45) << c.name << " read as " << out.result->bpm;
    } else {
      EXPECT_EQ(out.error, kNoRhythmError) << c.name;
    }
  }
}

// Quiet or sparse rhythms still count, also under a loud steady chord.
TEST(Analyze, QuietAndSparseRhythmsAreDetected) {
  signals::DrumPattern pattern;  // 120 BPM
  const std::vector<float> drums = signals::drumLoop(pattern);
  std::vector<double> beats;
  for (int i = 0; i < 30; ++i) beats.push_back(0.1 + i);
  const std::vector<float> clickTrack = clicks(30, beats);
  const std::vector<float> chord =
      mixOf({signals::sineTone(261.63, 22050, 30, 0.3), signals::sineTone(329.63, 22050, 30, 0.3),
             signals::sineTone(392, 22050, 30, 0.3)});
  struct Case {
    const char* name;
    std::vector<float> samples;
    double bpm;
  };
  const std::vector<Case> cases{
      {"drums at -60 dBFS", scaled(drums, 0.001), 120},
      {"drums at -100 dBFS", scaled(drums, 0.00001), 120},
      {"a click every second", clickTrack, 60},
      {"a quiet click every second", scaled(clickTrack, 0.001), 60},
      {"drums 30 dB under a loud chord", mixOf({chord, scaled(drums, 0.0316)}), 120},
  };
  for (const Case& c : cases) {
    const AnalysisOutcome out = analyzeSignal(c.samples, 22050);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error;
    EXPECT_NEAR(out.result->bpm, c.bpm, 0.05) << c.name;
  }
  // And not as a close call against 120, whose every other beat is empty.
  EXPECT_GE(analyzeSignal(clickTrack, 22050).result->confidence, kMediumConfidence);
}

// A broken sample (a decoder's glitch, a float file with a bad value) is one sample of
// silence, not the end of the analysis; the count is kept for the report.
TEST(Analyze, NonFiniteSamplesAreReadAsSilence) {
  std::vector<double> beats;
  for (int i = 0; i < 60; ++i) beats.push_back(0.1 + 0.5 * i);
  const std::vector<float> clickTrack = clicks(30, beats);
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (const double rateHz : {22050.0, 44100.0}) {
    std::vector<float> base = clickTrack;
    if (rateHz != 22050.0) base = resample(clickTrack, 22050.0, rateHz);
    for (const float value : bad) {
      std::vector<float> x = base;
      x[x.size() / 3] = value;
      const AnalysisOutcome out = analyzeSignal(x, rateHz);
      ASSERT_TRUE(out.ok()) << value << " at " << rateHz << " Hz: " << out.error;
      EXPECT_NEAR(out.result->bpm, 120, 0.05) << value << " at " << rateHz << " Hz";
      EXPECT_EQ(out.result->nonFiniteSamples, 1u) << value;
    }
    // Many at once.
    std::vector<float> x = base;
    for (std::size_t i = 0; i < x.size(); i += 1001) x[i] = (i % 2 != 0) ? NAN : INFINITY;
    const std::size_t expected = (x.size() + 1000) / 1001;
    const AnalysisOutcome out = analyzeSignal(x, rateHz);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_NEAR(out.result->bpm, 120, 0.05);
    EXPECT_EQ(out.result->nonFiniteSamples, expected);
  }
  const AnalysisOutcome clean = analyzeSignal(clickTrack, 22050);
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(clean.result->nonFiniteSamples, 0u);
}

// A clip too short for the chord changes, the bass line and the subdivision to count, and no
// loop to play over, has its level judged by the grid and the prior alone: it never reads High,
// however clear its beat. The same groove at 24 s does.
TEST(Analyze, AShortClipThatIsNoLoopIsNeverSure) {
  signals::DrumPattern pattern;
  pattern.bpm = 128;
  pattern.firstBeatS = 0.2;
  for (const double seconds : {6.1, 24.1}) {
    pattern.durationS = seconds;
    const AnalysisOutcome out = analyzeSignal(signals::drumLoop(pattern), 22050, seconds);
    ASSERT_TRUE(out.ok()) << seconds;
    EXPECT_FALSE(out.result->snapped) << seconds;
    EXPECT_NEAR(out.result->bpm, 128, 0.05) << seconds;
    EXPECT_EQ(out.result->confidence >= kHighConfidence, seconds > kChangeMinS) << seconds;
  }
}

// A loop too short for the chord changes and the bass line is answered as the same loop
// played over to 16 s is, in the loop's own terms.
TEST(Analyze, AShortLoopIsAnsweredAsPlayedOver) {
  signals::DrumPattern pattern;
  pattern.bpm = 131.25;
  pattern.durationS = 16 * 60 / 131.25;  // four bars, 7.3 s
  pattern.kickOnThree = false;
  const std::vector<float> loop = signals::drumLoop(pattern);
  std::vector<float> over;
  for (int copy = 0; copy < 3; ++copy) over.insert(over.end(), loop.begin(), loop.end());
  const AnalysisOutcome once = analyzeSignal(loop, 22050, pattern.durationS);
  const AnalysisOutcome thrice = analyzeSignal(over, 22050, 3 * pattern.durationS);
  ASSERT_TRUE(once.ok() && thrice.ok());
  ASSERT_TRUE(once.result->snapped);
  EXPECT_EQ(once.result->snapped->bars, 4);
  EXPECT_EQ(once.result->bpm, 131.25);
  // The loop's own reading agrees with the one played over, so the answer is surer than
  // that reading alone.
  EXPECT_GT(once.result->confidence, thrice.result->confidence);
  EXPECT_EQ(once.result->alternatives, thrice.result->alternatives);
  // Beat 0 in the loop's first beat, and the bar lines where the loop played over has them.
  const double beat = 60 / 131.25;
  EXPECT_LT(once.result->beatOffsetS, beat);
  const auto barLine = [&](const AnalysisResult& r) {
    return std::fmod(r.beatOffsetS + r.downbeat * beat, 4 * beat);
  };
  EXPECT_NEAR(barLine(*once.result), barLine(*thrice.result), 1e-9);
}

AnalysisOutcome streamAnalysis(const std::vector<float>& x, double rateHz, double durationS,
                               std::size_t pieceSamples) {
  AnalysisStream stream(x.size(), rateHz, durationS, pieceSamples);
  for (std::size_t start = 0; start < x.size(); start += pieceSamples) {
    const std::size_t count = std::min(pieceSamples, x.size() - start);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(start), count, stream.chunk().begin());
    EXPECT_TRUE(stream.push(count));
  }
  return stream.finish();
}

// A worker fed by the file's decoder analyses the samples as they come, onsets included; its
// answer must be the command-line tool's, to the last bit, however the pieces fall.
TEST(AnalysisStream, PiecesGiveTheWholeSignalsOutcomeBitForBit) {
  signals::DrumPattern pattern;
  pattern.bpm = 131.25;
  pattern.kickOnThree = false;
  // 40 s, and four bars (7.3 s), which are judged again played over.
  for (const double seconds : {40.0, 16 * 60 / 131.25}) {
    pattern.durationS = seconds;
    const std::vector<float> loop = signals::drumLoop(pattern);
    for (const double rateHz : {22050.0, 44100.0, 48000.0}) {
      std::vector<float> x = rateHz == 22050.0 ? loop : resample(loop, 22050.0, rateHz);
      x[x.size() / 3] = NAN;
      const AnalysisOutcome whole = analyzeSignal(x, rateHz, pattern.durationS);
      ASSERT_TRUE(whole.ok()) << whole.error;
      for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}, x.size()}) {
        const AnalysisOutcome out = streamAnalysis(x, rateHz, pattern.durationS, piece);
        ASSERT_TRUE(out.ok()) << out.error;
        const AnalysisResult &a = *out.result, &b = *whole.result;
        EXPECT_EQ(a.bpm, b.bpm) << rateHz << " Hz in pieces of " << piece;
        EXPECT_EQ(a.beatOffsetS, b.beatOffsetS);
        EXPECT_EQ(a.downbeat, b.downbeat);
        EXPECT_EQ(a.confidence, b.confidence);
        EXPECT_EQ(a.snapped.has_value(), b.snapped.has_value());
        EXPECT_EQ(a.alternatives, b.alternatives);
        EXPECT_EQ(a.nonFiniteSamples, 1u);
      }
      if (seconds < 10) {
        ASSERT_TRUE(whole.result->snapped) << rateHz;
        EXPECT_EQ(whole.result->snapped->bars, 4);
      }
    }
  }
  // Too short, and not all that was announced.
  const std::vector<float> blip(20'000, 0.1f);
  EXPECT_EQ(streamAnalysis(blip, 22050, 0, 4096).error, analyzeSignal(blip, 22050).error);
  AnalysisStream cut(100'000, 22050, 0, 4096);
  EXPECT_TRUE(cut.push(4096));
  EXPECT_FALSE(cut.push(4097));
  EXPECT_EQ(cut.finish().error, kBrokenStreamError);
}

TEST(Analyze, InvalidSampleRateIsAnErrorNotACrash) {
  const std::vector<float> x(50'000, 0.1f);
  // Also finite rates no audio format uses: resampling from 1e-11 Hz would make a signal of
  // trillions of samples, from 1e30 Hz averaging windows beyond any integer.
  for (const double rate : {0.0, -44100.0, double(NAN), double(INFINITY), 7.25e-12, 999.0, 1e30}) {
    const AnalysisOutcome out = analyzeSignal(x, rate);
    EXPECT_FALSE(out.ok()) << rate;
    EXPECT_FALSE(out.error.empty()) << rate;
  }
}

}  // namespace
}  // namespace tolvane
