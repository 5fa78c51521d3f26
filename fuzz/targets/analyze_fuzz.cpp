// libFuzzer target: the engine's analyze() on any signal. The input chooses the sample rate
// (common ones, odd ones, or raw bits: NaN, negative, huge), the duration passed for loop
// snapping, and the samples: 16-bit values, or raw 32-bit floats with every NaN, infinity and
// subnormal they can hold. A short pattern is repeated to the chosen length, so small inputs
// reach the lengths the analysis needs (1.2 s and more).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tolvane/analyze.h"

namespace {

constexpr double kRatesHz[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000, 22051, 7, 1e6};
// Keeps one run short (2.3 s at 44.1 kHz, past the 1.2 s an analysis needs) so the fuzzer
// tries many inputs; long signals only repeat the same stages.
constexpr std::size_t kMaxSamples = 100'000;

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = std::min(size, sizeof(T));
  if (n > 0) std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto flags = take<std::uint8_t>(data, size);
  const auto rateBits = take<float>(data, size);
  const auto repeats = take<std::uint16_t>(data, size);
  const auto durationByte = take<std::int8_t>(data, size);

  const bool rawFloats = flags & 1;
  const double rateHz = (flags & 2) ? static_cast<double>(rateBits)
                                    : kRatesHz[(flags >> 2) % std::size(kRatesHz)];
  const double durationS = durationByte * 0.75;  // negative and zero: no snapping

  std::vector<float> pattern;
  if (rawFloats) {
    pattern.resize(size / sizeof(float));
    // An empty vector's data() may be null, which memcpy must never get, even for zero bytes.
    if (!pattern.empty()) std::memcpy(pattern.data(), data, pattern.size() * sizeof(float));
  } else {
    pattern.resize(size / sizeof(std::int16_t));
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      std::int16_t v;
      std::memcpy(&v, data + i * sizeof v, sizeof v);
      pattern[i] = static_cast<float>(v) / 32768.0f;
    }
  }
  const std::size_t length = std::min(kMaxSamples, pattern.size() * (std::size_t{repeats} + 1));
  std::vector<float> samples(length);
  for (std::size_t i = 0; i < length; ++i) samples[i] = pattern[i % pattern.size()];

  const tolvane::AnalysisOutcome outcome = tolvane::analyze({samples, rateHz, durationS});
  if (outcome.ok()) {
    const tolvane::AnalysisResult& r = *outcome.result;
    // What every answer must be, whatever the input.
    if (!std::isfinite(r.bpm) || r.bpm <= 0 || !std::isfinite(r.beatOffsetS) || r.downbeat < 0 ||
        r.downbeat > 3 || !(r.confidence >= 0 && r.confidence <= 1) || r.alternatives.size() > 3) {
      __builtin_trap();
    }
  } else if (outcome.error.empty()) {
    __builtin_trap();  // a failure always says why
  }
  return 0;
}
