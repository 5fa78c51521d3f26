// The engine's C interface for WebAssembly. JavaScript can neither catch a C++ failure nor read
// a C++ object, so every call takes and returns plain numbers: the outcome of the last analysis
// is kept here and the glue reads it field by field.
#include <cmath>
#include <cstdint>
#include <span>

#include "tolvane/analyze.h"

#define TOLVANE_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {

constexpr std::string_view kNoSamplesError = "The request has no audio samples";

tolvane::AnalysisOutcome lastOutcome;

const tolvane::AnalysisResult* lastResult() {
  return lastOutcome.result ? &*lastOutcome.result : nullptr;
}

}  // namespace

// Analyses `count` mono samples; returns 1 with a result, 0 with an error text.
TOLVANE_EXPORT("tv_analyze")
int32_t tvAnalyze(const float* samples, int32_t count, double sampleRateHz, double durationS) {
  lastOutcome = {};
  if (count < 0) {
    lastOutcome.error = kNoSamplesError;
    return 0;
  }
  const tolvane::AnalysisRequest request{
      .samples = std::span<const float>(samples, static_cast<std::size_t>(count)),
      .sampleRateHz = sampleRateHz,
      // A missing or meaningless length only means no loop snapping.
      .durationS = std::isfinite(durationS) ? durationS : 0.0,
  };
  lastOutcome = tolvane::analyze(request);
  if (!lastOutcome.ok() && lastOutcome.error.empty()) lastOutcome.error = "The analysis failed";
  return lastOutcome.ok() ? 1 : 0;
}

TOLVANE_EXPORT("tv_bpm") double tvBpm() {
  return lastResult() ? lastResult()->bpm : 0;
}

TOLVANE_EXPORT("tv_beat_offset") double tvBeatOffset() {
  return lastResult() ? lastResult()->beatOffsetS : 0;
}

TOLVANE_EXPORT("tv_downbeat") int32_t tvDownbeat() {
  return lastResult() ? lastResult()->downbeat : 0;
}

TOLVANE_EXPORT("tv_confidence") double tvConfidence() {
  return lastResult() ? lastResult()->confidence : 0;
}

// Beat count of the loop the tempo was snapped to, 0 when it was not snapped.
TOLVANE_EXPORT("tv_snapped_beats") int32_t tvSnappedBeats() {
  return lastResult() && lastResult()->snapped ? lastResult()->snapped->beats : 0;
}

TOLVANE_EXPORT("tv_snapped_bars") int32_t tvSnappedBars() {
  return lastResult() && lastResult()->snapped ? lastResult()->snapped->bars : 0;
}

TOLVANE_EXPORT("tv_alternative_count") int32_t tvAlternativeCount() {
  return lastResult() ? static_cast<int32_t>(lastResult()->alternatives.size()) : 0;
}

TOLVANE_EXPORT("tv_alternative") double tvAlternative(int32_t index) {
  const auto* result = lastResult();
  if (result == nullptr || index < 0 ||
      static_cast<std::size_t>(index) >= result->alternatives.size())
    return 0;
  return result->alternatives[static_cast<std::size_t>(index)];
}

// The error text of the last analysis as UTF-8 bytes (not terminated).
TOLVANE_EXPORT("tv_error_text") const char* tvErrorText() {
  return lastOutcome.error.data();
}

TOLVANE_EXPORT("tv_error_length") int32_t tvErrorLength() {
  return static_cast<int32_t>(lastOutcome.error.size());
}
