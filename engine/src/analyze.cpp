#include "tolvane/analyze.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "analysis_stream.h"
#include "analysis_window.h"
#include "answer.h"
#include "metric_level.h"
#include "normalize.h"
#include "onset_envelope.h"
#include "resample.h"
#include "steady_beat.h"
#include "tempo_search.h"

namespace tolvane {

namespace {

AnalysisOutcome failure(std::string_view message) {
  return AnalysisOutcome{std::nullopt, std::string(message)};
}

Reading failed(std::string_view message) {
  return Reading{failure(message), {}};
}

double mean(std::span<const float> values) {
  double sum = 0.0;
  for (const float v : values) sum += v;
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

std::size_t countNonFinite(std::span<const float> samples) {
  std::size_t count = 0;
  for (const float v : samples) count += std::isfinite(v) ? 0 : 1;
  return count;
}

AnalysisOutcome analyzeFiniteSamples(std::span<const float> samples, double sampleRateHz,
                                     double durationS) {
  // At the working rate the samples are read in place, without a copy.
  if (isSameRate(sampleRateHz, kWorkingRateHz)) return analyzeWorkingSignal(samples, durationS);
  const std::vector<float> resampled = resample(samples, sampleRateHz, kWorkingRateHz);
  return analyzeWorkingSignal(resampled, durationS);
}

Reading analyzeOnce(std::span<const float> working, double durationS,
                    const EarlierReading& earlier = {}) {
  if (working.size() < kMinWorkingSamples) return failed(kTooShortError);
  const AnalysisWindow window = chooseAnalysisWindow(working);
  return analyzeOnsets(onsetEnvelope(working.subspan(window.startSample, window.sampleCount)),
                       window.startSample, durationS, earlier);
}

// A short loop's answer from the loop played over, where that reading stands (see
// loopPlayedOver); otherwise the first reading. The reading played over weighs the first
// one's word on each level (see kEarlierReadingShare).
AnalysisOutcome judgedPlayedOver(std::span<const float> working, double durationS, Reading once) {
  AnalysisOutcome& first = once.outcome;
  const int copies = playedOverCopies(durationS);
  if (!first.result || copies < 2) return std::move(first);
  std::vector<float> over;
  over.reserve(working.size() * static_cast<std::size_t>(copies));
  for (int i = 0; i < copies; ++i) over.insert(over.end(), working.begin(), working.end());
  const Reading again =
      analyzeOnce(over, durationS * copies, {once.levels, earlierReadingWeight(durationS)});
  if (!again.outcome.result) return std::move(first);
  if (std::optional<AnalysisResult> loop =
          loopPlayedOver(*first.result, *again.outcome.result, copies, durationS)) {
    first.result = std::move(loop);
  }
  return std::move(first);
}

// The level decision, again on the clock of its answer's tracked beat where that beat wanders
// (see steadied). The answer keeps the tempo it has on that clock, the wandering beat's mean
// (an even grid fitted to the played envelope was 0.5-1 % off it), and takes its phase on the
// played envelope, which the beat offset, the downbeat and the loop snap read. A loop played
// over keeps the clock it was cut to.
LevelChoice chooseSteadyLevel(std::span<const float> odf, const OnsetEnvelopes& raw,
                              std::span<const Candidate> finals, const EarlierReading& earlier) {
  LevelChoice played = chooseLevel(odf, raw.chroma, raw.bass, raw.fps, finals, earlier);
  if (earlier.weight != 0.0) return played;
  const std::optional<SteadyEnvelopes> steady =
      steadied(odf, raw.chroma, raw.bass, raw.fps, played.answer.bpm);
  if (!steady) return played;
  const Candidate leader = refine(steady->odf, raw.fps, finals.front().bpm);
  LevelChoice choice = chooseLevel(steady->odf, steady->chroma, steady->bass, raw.fps,
                                   std::span(&leader, 1), earlier);
  choice.answer = scoreAt(odf, raw.fps, choice.answer.bpm, 0.0, 1.0);
  return choice;
}

}  // namespace

std::size_t silenceNonFinite(std::span<float> samples) {
  std::size_t count = 0;
  for (float& v : samples) {
    if (!std::isfinite(v)) {
      v = 0.0f;
      ++count;
    }
  }
  return count;
}

bool isValidSampleRate(double sampleRateHz) {
  return sampleRateHz >= kMinSampleRateHz && sampleRateHz <= kMaxSampleRateHz;
}

AnalysisOutcome analyze(const AnalysisRequest& request) {
  if (!isValidSampleRate(request.sampleRateHz)) return failure(kNoSampleRateError);
  const std::size_t nonFinite = countNonFinite(request.samples);
  if (nonFinite == 0) {
    return analyzeFiniteSamples(request.samples, request.sampleRateHz, request.durationS);
  }
  // The request's samples are read-only: only a signal that needs repair is copied.
  std::vector<float> repaired(request.samples.begin(), request.samples.end());
  silenceNonFinite(repaired);
  AnalysisOutcome outcome = analyzeFiniteSamples(repaired, request.sampleRateHz, request.durationS);
  if (outcome.result) outcome.result->nonFiniteSamples = nonFinite;
  return outcome;
}

AnalysisOutcome analyzeWorkingSignal(std::span<const float> working, double durationS) {
  return judgedPlayedOver(working, durationS, analyzeOnce(working, durationS));
}

AnalysisStream::AnalysisStream(std::size_t inputCount, double sampleRateHz, double durationS,
                               std::size_t chunkCapacity)
    : resampler_(inputCount, sampleRateHz, kWorkingRateHz, chunkCapacity), durationS_(durationS) {
  const std::size_t working = resampler_.output().size();
  // A longer signal's analysed stretch is known only once all of it has come.
  if (working >= kMinWorkingSamples && working <= kMaxAnalysisSamples) envelope_.emplace(working);
}

bool AnalysisStream::push(std::size_t count) {
  if (count > chunk().size()) return false;
  nonFinite_ += silenceNonFinite(chunk().first(count));
  if (!resampler_.push(count)) return false;
  if (envelope_) envelope_->advance(resampler_.output(), resampler_.ready());
  return true;
}

AnalysisOutcome AnalysisStream::finish() {
  if (!resampler_.complete()) return failure(kBrokenStreamError);
  const std::span<const float> working = resampler_.output();
  AnalysisOutcome outcome =
      judgedPlayedOver(working, durationS_,
                       envelope_ ? analyzeOnsets(envelope_->finish(working), 0, durationS_)
                                 : analyzeOnce(working, durationS_));
  if (outcome.result) outcome.result->nonFiniteSamples = nonFinite_;
  return outcome;
}

Reading analyzeOnsets(const OnsetEnvelopes& raw, std::size_t windowStart, double durationS,
                      const EarlierReading& earlier) {
  const std::vector<float> odf = normalize(raw.odf, raw.fps);
  const std::vector<float> low = normalize(raw.low, raw.fps);
  const double fps = raw.fps;

  if (!(mean(odf) > 0)) return failed(kNoRhythmError);
  // Normalisation scales a steady tone's ripple up like any rhythm; judged against the
  // signal's own level and against the envelope's bulk before it, the ripple is no onset.
  const bool aboveLevel = countOnsets(raw) >= kMinOnsets;
  const double bulk = bulkFlux(raw);
  if (!aboveLevel && countOnsetsAbove(raw, kOnsetOverBulk * bulk) < kMinOnsets) {
    return failed(kNoRhythmError);
  }
  const bool clearOnsets =
      aboveLevel && countOnsetsAbove(raw, kClearOnsetOverBulk * bulk) >= kMinOnsets;

  const std::vector<Candidate> finals = selectLeader(odf, fps);
  if (finals.empty()) return failed(kNoRhythmError);
  LevelChoice level = chooseSteadyLevel(odf, raw, finals, earlier);
  const Candidate& leader = level.answer;

  const FullScoreFn measure = [&](double bpm, std::optional<double> altFactor) {
    return fullScore(odf, fps, bpm, altFactor);
  };
  Candidate answer = leader;
  std::optional<LoopSnap> snapped;
  if (const std::optional<LoopAnswer> loop = snapToLoop(leader, durationS, fps, measure)) {
    answer = loop->record;
    answer.phaseFrames = loopPhaseFrames(answer.phaseFrames, answer.bpm, fps);
    snapped = LoopSnap{loop->beats, loop->beats / kBeatsPerBar};
  } else {
    answer = roundToPlain(answer, odf.size(), measure);
    answer.phaseFrames =
        beatPhaseFrames(odf, low, raw.chroma, raw.bass, fps, answer.bpm, answer.phaseFrames);
  }

  AnalysisResult result;
  result.bpm = answer.bpm;
  result.beatOffsetS = beatOffsetS(windowStart, answer.phaseFrames, fps);
  result.downbeat = findDownbeat(low, raw.chroma, fps, answer.bpm, answer.phaseFrames);
  if (snapped) result.downbeat = loopDownbeat(result.beatOffsetS, result.bpm, result.downbeat);
  const bool shortReading = !(static_cast<double>(odf.size()) / fps > kChangeMinS);
  result.confidence = confidence(level.margin, !clearOnsets, shortReading);
  result.snapped = snapped;
  result.alternatives = alternatives(level.levels, finals, answer.bpm, snapped.has_value());
  return Reading{AnalysisOutcome{std::move(result), std::string()}, std::move(level.levels)};
}

}  // namespace tolvane
