#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::cli {

struct MonoAudio {
  std::vector<float> samples;  // mean of the channels, as the app's detector mixes them
  double sampleRateHz;
  double durationS;  // whole decoded file
};

struct DecodeOutcome {
  std::optional<MonoAudio> audio;
  std::string error;  // user-readable, without the file name
};

// Decodes any file libsndfile reads (WAV, AIFF, FLAC, OGG, MP3, ...) and mixes it to mono;
// MPEG audio goes to the decoder of the app's analysis worker, so both read the same samples.
DecodeOutcome decodeMono(const std::filesystem::path& path);
// The same for a whole file held in memory (standard input). A file longer than `maxFrames`
// fails (the fuzzing harness keeps every run small with it).
DecodeOutcome decodeMonoBytes(std::span<const unsigned char> bytes,
                              std::size_t maxFrames = static_cast<std::size_t>(-1));

}  // namespace tolvane::cli
