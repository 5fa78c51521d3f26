// Native timings of the whole analysis and of its two heavy stages, on a synthetic drum
// track at 44.1 kHz (the rate most files arrive at).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include "normalize.h"
#include "onset_envelope.h"
#include "resample.h"
#include "tempo_search.h"
#include "tolvane/analyze.h"

namespace {

constexpr double kInputRateHz = 44100;
constexpr double kTrackBpm = 123;

// Kick on beats 1 and 3, snare on 2 and 4, hat on every eighth note, with a seeded noise
// source so every run measures the same signal.
std::vector<float> drumTrack(double durationS, double sampleRateHz) {
  // A fractional length is cut down to whole samples.
  const auto length = static_cast<std::size_t>(durationS * sampleRateHz);
  std::vector<float> out(length, 0.0f);
  std::uint32_t state = 1;
  const auto noise = [&state] {
    // Unsigned arithmetic wraps at 2^32, and the division maps the state to the range from -1 up
    // to but not including 1. The state is captured by reference, so snare and hat draw from one
    // continuing sequence.
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  };
  // About 10756.1 samples. Starts are computed from this fraction and not by adding a rounded
  // step, so the error does not build up: eighth 100 starts at 1075609, not 1075600.
  const double eighthSamples = 30.0 / kTrackBpm * sampleRateHz;
  for (std::size_t eighth = 0;
       static_cast<double>(eighth) * eighthSamples < static_cast<double>(length); ++eighth) {
    const auto start = static_cast<std::size_t>(static_cast<double>(eighth) * eighthSamples);
    const auto voice = [&](double lengthS, auto sample) {
      // The loop condition keeps `start` below `length`, so the subtraction cannot wrap; a voice
      // that would run past the end is cut there.
      const auto count = std::min(length - start, static_cast<std::size_t>(lengthS * sampleRateHz));
      for (std::size_t i = 0; i < count; ++i) {
        // Added, not assigned, because voices overlap: a kick lasts 17640 samples and rings on
        // under the next hat.
        out[start + i] += static_cast<float>(sample(static_cast<double>(i) / sampleRateHz));
      }
    };
    const bool onBeat = eighth % 2 == 0;
    // Of eighths 0, 2, 4 and 6 in a bar, 2 and 6 are back beats and take the snare.
    const bool backBeat = (eighth / 2) % 2 == 1;
    if (onBeat && !backBeat) {
      voice(0.4, [](double t) {
        // The phase's slope is 50 + 60 * exp(-t / 0.03), so the pitch falls from 110 Hz towards 50
        // Hz as the level decays.
        return 0.9 * std::exp(-t / 0.08) *
               std::sin(2 * std::numbers::pi * (50 * t + 1.8 * (1 - std::exp(-t / 0.03))));
      });
    }
    if (onBeat && backBeat)
      voice(0.25, [&](double t) { return 0.5 * std::exp(-t / 0.05) * noise(); });
    voice(0.06, [&](double t) { return 0.2 * std::exp(-t / 0.015) * noise(); });
  }
  return out;
}

// Signals are made once per length and shared by the benchmarks.
const std::vector<float>& inputTrack(int durationS) {
  static std::map<int, std::vector<float>> tracks;
  // Only the first call for a length fills the entry. Map nodes stay put when others are added, so
  // references handed out earlier remain valid.
  auto [it, inserted] = tracks.try_emplace(durationS);
  if (inserted) it->second = drumTrack(durationS, kInputRateHz);
  return it->second;
}

const std::vector<float>& workingTrack(int durationS) {
  static std::map<int, std::vector<float>> tracks;
  auto [it, inserted] = tracks.try_emplace(durationS);
  if (inserted)
    it->second = tolvane::resample(inputTrack(durationS), kInputRateHz, tolvane::kWorkingRateHz);
  return it->second;
}

void BM_Analyze(benchmark::State& state) {
  const auto durationS = static_cast<int>(state.range(0));
  // Fetched before the loop, so making the signal is not timed.
  const std::vector<float>& samples = inputTrack(durationS);
  for (auto _ : state) {
    tolvane::AnalysisOutcome outcome =
        tolvane::analyze({.samples = samples,
                          .sampleRateHz = kInputRateHz,
                          .durationS = static_cast<double>(durationS)});
    // Marks the run as failed, so that an early error return does not pass for a fast analysis.
    if (!outcome.ok()) state.SkipWithError(outcome.error.c_str());
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_Resample(benchmark::State& state) {
  const std::vector<float>& samples = inputTrack(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolvane::resample(samples, kInputRateHz, tolvane::kWorkingRateHz));
  }
}

// The envelope stage: onset and low-band envelopes and their normalisation.
void BM_Envelope(benchmark::State& state) {
  // The resampled signal is prepared outside the loop; BM_Resample times that step.
  const std::vector<float>& working = workingTrack(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const tolvane::OnsetEnvelopes raw = tolvane::onsetEnvelope(working);
    benchmark::DoNotOptimize(tolvane::normalize(raw.odf, raw.fps));
    benchmark::DoNotOptimize(tolvane::normalize(raw.low, raw.fps));
  }
}

// The tempo search: candidates, sifting, refinement and leader selection.
void BM_TempoSearch(benchmark::State& state) {
  const tolvane::OnsetEnvelopes raw =
      tolvane::onsetEnvelope(workingTrack(static_cast<int>(state.range(0))));
  // Envelope and normalisation are done once here, which leaves selectLeader alone in the timed
  // loop.
  const std::vector<float> odf = tolvane::normalize(raw.odf, raw.fps);
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::selectLeader(odf, raw.fps));
}

// The arguments are track lengths in seconds, read through state.range(0); the tenfold step shows
// how the time grows with length.
BENCHMARK(BM_Analyze)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempoSearch)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
