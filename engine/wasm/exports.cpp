// The engine's C interface for WebAssembly. JavaScript can neither catch a C++ failure nor read
// a C++ object, so every call takes and returns plain numbers: the outcome of the last analysis
// is kept here and the glue reads it field by field.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "export.h"
#include "analysis_stream.h"
#include "tolvane/analyze.h"

namespace {

constexpr std::string_view kNoSamplesError = "The request has no audio samples";
// Samples per piece (256 KiB): large enough that the calls cost nothing, small enough to stay
// in the cache.
constexpr std::size_t kChunkSamples = 65536;

tolvane::AnalysisOutcome lastOutcome;
std::optional<tolvane::AnalysisStream> stream;

int32_t fail(std::string_view message) {
  lastOutcome = {};
  lastOutcome.error = message;
  return 0;
}

const tolvane::AnalysisResult* lastResult() {
  return lastOutcome.result ? &*lastOutcome.result : nullptr;
}

}  // namespace

// An analysis takes its samples in pieces through one small buffer, resampled (and their onsets
// found) as they come, so the whole input never has to be copied into the module's memory at
// its own rate: at 44.1 kHz that copy alone was the largest block of fresh memory a first call
// had to touch. A worker fed by another that decodes the file works while the decoding goes on.
//   tv_begin(count, rate, duration), then per piece: fill tv_chunk_buffer(), tv_push(n);
//   then tv_finish() analyses.

// Returns 1 when the samples can come, 0 with an error text.
TOLVANE_EXPORT("tv_begin")
int32_t tvBegin(int32_t count, double sampleRateHz, double durationS) {
  lastOutcome = {};
  stream.reset();
  if (count < 0) return fail(kNoSamplesError);
  if (!tolvane::isValidSampleRate(sampleRateHz)) return fail(tolvane::kNoSampleRateError);
  // A missing or meaningless length only means no loop snapping.
  stream.emplace(static_cast<std::size_t>(count), sampleRateHz,
                 std::isfinite(durationS) ? durationS : 0.0, kChunkSamples);
  return 1;
}

// Where the next piece goes (0 outside an analysis); room for tv_chunk_capacity() samples.
TOLVANE_EXPORT("tv_chunk_buffer") float* tvChunkBuffer() {
  return stream ? stream->chunk().data() : nullptr;
}

TOLVANE_EXPORT("tv_chunk_capacity") int32_t tvChunkCapacity() {
  return static_cast<int32_t>(kChunkSamples);
}

// Takes the first `count` samples of the chunk buffer; 1, or 0 with an error text.
TOLVANE_EXPORT("tv_push") int32_t tvPush(int32_t count) {
  if (stream && count >= 0 && stream->push(static_cast<std::size_t>(count))) return 1;
  stream.reset();
  return fail(tolvane::kBrokenStreamError);
}

// Analyses the pushed samples; returns 1 with a result, 0 with an error text.
TOLVANE_EXPORT("tv_finish") int32_t tvFinish() {
  if (!stream) return fail(tolvane::kBrokenStreamError);
  lastOutcome = stream->finish();
  stream.reset();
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
