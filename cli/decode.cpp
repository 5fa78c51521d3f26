#include "decode.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

namespace tolvane::cli {
namespace {

// Samples (all channels) read per call; big enough that the library's per-call cost
// vanishes, small enough for files with many channels.
constexpr sf_count_t kChunkSamples = 1 << 18;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string libraryMessage(SNDFILE* file) {
  std::string message = sf_strerror(file);
  // The library ends most of its messages with a full stop; the caller adds its own context.
  while (!message.empty() && (message.back() == '.' || message.back() == '\n')) message.pop_back();
  return message.empty() ? "unsupported file" : message;
}

// A failed open leaves its reason in the library's process-wide state, so files decoded on
// several threads open one at a time.
std::mutex openMutex;

DecodeOutcome failure(std::string message) {
  return DecodeOutcome{std::nullopt, std::move(message)};
}

}  // namespace

DecodeOutcome decodeMono(const std::filesystem::path& path) {
  SF_INFO info{};
  SndfileHandle file;
  {
    const std::lock_guard lock(openMutex);
    file.reset(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) return failure("cannot decode: " + libraryMessage(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1)
    return failure("cannot decode: no audio in the file");

  try {
    MonoAudio audio{{}, static_cast<double>(info.samplerate), 0.0};
    if (info.frames > 0) audio.samples.reserve(static_cast<std::size_t>(info.frames));
    const auto channels = static_cast<std::size_t>(info.channels);
    const sf_count_t chunkFrames = std::max<sf_count_t>(1, kChunkSamples / info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(chunkFrames) * channels);
    for (;;) {
      const sf_count_t frames = sf_readf_float(file.get(), interleaved.data(), chunkFrames);
      if (frames <= 0) break;
      for (sf_count_t frame = 0; frame < frames; ++frame) {
        const float* first = &interleaved[static_cast<std::size_t>(frame) * channels];
        // Summed in double, divided, then stored as float: the same arithmetic as the app's mix.
        double sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += first[channel];
        audio.samples.push_back(
            static_cast<float>(channels > 1 ? sum / static_cast<double>(channels) : sum));
      }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
      return failure("cannot decode: " + libraryMessage(file.get()));
    }
    audio.durationS = static_cast<double>(audio.samples.size()) / audio.sampleRateHz;
    return DecodeOutcome{std::move(audio), {}};
  } catch (const std::bad_alloc&) {
    return failure("not enough memory to decode the file");
  }
}

}  // namespace tolvane::cli
