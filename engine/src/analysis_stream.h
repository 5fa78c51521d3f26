#pragma once
// analyze() of a signal that arrives in pieces, as a file is decoded: each piece is resampled
// to the working rate as it comes and, where the whole signal is analysed (up to 300 s), its
// onset envelope is taken as far as the samples reach. A caller that decodes on one thread and
// streams to another then waits, after the last piece, only for the rest of the analysis. The
// outcome is the same, bit for bit, as analyze() of the whole signal.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "metric_level.h"
#include "onset_envelope.h"
#include "resample.h"
#include "tolvane/analyze.h"

namespace tolvane {

// The caller pushed more or fewer samples than it announced.
inline constexpr std::string_view kBrokenStreamError = "The analysis failed (samples lost on the way)";

class AnalysisStream {
 public:
  // For `inputCount` samples at `sampleRateHz` (a valid rate), taken in pieces of at most
  // `chunkCapacity`; `durationS` as in AnalysisRequest.
  AnalysisStream(std::size_t inputCount, double sampleRateHz, double durationS,
                 std::size_t chunkCapacity);

  // Where the next piece goes.
  std::span<float> chunk() { return resampler_.chunk(); }
  // Takes the first `count` samples of chunk(), NaN or infinite ones as silence; false when
  // they are more than the room or than the samples still to come.
  bool push(std::size_t count);
  // The analysis, once every announced sample has been pushed (else an error).
  AnalysisOutcome finish();

 private:
  StreamResampler resampler_;
  std::optional<OnsetEnvelopeStream> envelope_;
  double durationS_;
  std::size_t nonFinite_ = 0;
};

// An analysis, with the levels it judged for a second reading of the same music to weigh.
struct Reading {
  AnalysisOutcome outcome;
  std::vector<LevelJudgement> levels;
};

// The analysis from the onset envelopes of the working signal's analysed stretch, which starts
// at working sample `windowStart`.
Reading analyzeOnsets(const OnsetEnvelopes& raw, std::size_t windowStart, double durationS,
                      const EarlierReading& earlier = {});

}  // namespace tolvane
