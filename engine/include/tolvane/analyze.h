#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr std::string_view kTooShortError = "File is too short to detect a tempo";
inline constexpr std::string_view kNoRhythmError = "No rhythmic content found in this file";
inline constexpr std::string_view kNoSampleRateError = "The audio has no valid sample rate";

// Where the confidence words begin: "High" from kHighConfidence, "Medium" from
// kMediumConfidence, "Low" below it.
inline constexpr double kHighConfidence = 0.7;
inline constexpr double kMediumConfidence = 0.45;

struct LoopSnap {
  int beats;  // a multiple of 4
  int bars;   // beats / 4
};

struct AnalysisRequest {
  std::span<const float> samples;  // mono
  double sampleRateHz;
  double durationS;  // whole decoded file; used only for loop snapping (<= 0: no snapping)
};

struct AnalysisResult {
  double bpm;                        // full precision
  double beatOffsetS;                // time in the file of beat 0
  int downbeat;                      // 0..3
  double confidence;                 // 0..1
  std::optional<LoopSnap> snapped;
  std::vector<double> alternatives;  // up to 3, rounded to 0.01 BPM, strongest first
  std::size_t nonFiniteSamples = 0;  // NaN or infinite input samples, read as silence
};

// Either a result or a user-readable error message; never throws.
struct AnalysisOutcome {
  std::optional<AnalysisResult> result;
  std::string error;
  bool ok() const { return result.has_value(); }
};

AnalysisOutcome analyze(const AnalysisRequest& request);

// Sets every NaN or infinite sample to silence and returns how many there were. A single such
// sample would otherwise spread through every resampling window, transform and sum it touches,
// and the whole analysis would find nothing.
std::size_t silenceNonFinite(std::span<float> samples);

// Sample rates analyze() accepts. Audio formats use 8 kHz to 768 kHz; far outside that a
// header is damaged, and resampling from it would make a signal thousands of times longer
// (or shorter) than the input.
inline constexpr double kMinSampleRateHz = 1000;
inline constexpr double kMaxSampleRateHz = 10'000'000;

// True for a rate analyze() accepts: from kMinSampleRateHz to kMaxSampleRateHz.
bool isValidSampleRate(double sampleRateHz);

// analyze() of a signal already at the engine's working rate (22050 Hz), for callers that
// resample the input themselves as it arrives.
AnalysisOutcome analyzeWorkingSignal(std::span<const float> working, double durationS);

}  // namespace tolvane
