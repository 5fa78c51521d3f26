// libFuzzer target: tolvane-bpm's decode-and-analyse path on any bytes, as if they came from
// a file or standard input: the decoder (every format libsndfile reads) and then the engine.
#include <cmath>
#include <cstdint>
#include <span>

#include "decode.h"
#include "tolvane/analyze.h"

namespace {

// Compressed formats can decode a few bytes into minutes of audio; past this a run fails as
// too long, which keeps every run small.
constexpr std::size_t kMaxFrames = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolvane::cli::DecodeOutcome decoded =
      tolvane::cli::decodeMonoBytes(std::span<const unsigned char>(data, size), kMaxFrames);
  if (!decoded.audio) {
    if (decoded.error.empty()) __builtin_trap();  // a failure always says why
    return 0;
  }
  const tolvane::cli::MonoAudio& audio = *decoded.audio;
  const tolvane::AnalysisOutcome outcome = tolvane::analyze(
      {.samples = audio.samples, .sampleRateHz = audio.sampleRateHz, .durationS = audio.durationS});
  if (outcome.ok() ? !std::isfinite(outcome.result->bpm) : outcome.error.empty()) __builtin_trap();
  return 0;
}
