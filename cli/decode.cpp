#include "decode.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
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

// Samples reserved up front at most (64 MB): a header may promise any length, and the
// reservation only saves copies; longer files still grow as they are read.
constexpr sf_count_t kMaxReservedFrames = 1 << 24;

// Reads an opened file whole (up to maxFrames) and mixes it to mono.
DecodeOutcome readMono(SNDFILE* file, const SF_INFO& info, std::size_t maxFrames) {
  if (info.channels < 1 || info.samplerate < 1)
    return failure("cannot decode: no audio in the file");
  try {
    MonoAudio audio{{}, static_cast<double>(info.samplerate), 0.0};
    if (info.frames > 0) {
      audio.samples.reserve(
          std::min(static_cast<std::size_t>(std::min(info.frames, kMaxReservedFrames)), maxFrames));
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    const sf_count_t chunkFrames = std::max<sf_count_t>(1, kChunkSamples / info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(chunkFrames) * channels);
    for (;;) {
      const sf_count_t frames = sf_readf_float(file, interleaved.data(), chunkFrames);
      if (frames <= 0) break;
      if (static_cast<std::size_t>(frames) > maxFrames - audio.samples.size()) {
        return failure("the file is too long");
      }
      for (sf_count_t frame = 0; frame < frames; ++frame) {
        const float* first = &interleaved[static_cast<std::size_t>(frame) * channels];
        // Summed in double, divided, then stored as float: the same arithmetic as the app's mix.
        double sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += first[channel];
        audio.samples.push_back(
            static_cast<float>(channels > 1 ? sum / static_cast<double>(channels) : sum));
      }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) {
      return failure("cannot decode: " + libraryMessage(file));
    }
    audio.durationS = static_cast<double>(audio.samples.size()) / audio.sampleRateHz;
    return DecodeOutcome{std::move(audio), {}};
  } catch (const std::bad_alloc&) {
    return failure("not enough memory to decode the file");
  }
}

// A file held in memory, read through the library's virtual-file interface.
struct MemoryFile {
  std::span<const unsigned char> bytes;
  sf_count_t position = 0;

  static MemoryFile& of(void* data) { return *static_cast<MemoryFile*>(data); }
  sf_count_t size() const { return static_cast<sf_count_t>(bytes.size()); }
};

SF_VIRTUAL_IO memoryIo() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* data) { return MemoryFile::of(data).size(); };
  io.seek = [](sf_count_t offset, int whence, void* data) {
    MemoryFile& file = MemoryFile::of(data);
    const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.size() : 0;
    if (offset < -base || offset > file.size() - base) return static_cast<sf_count_t>(-1);
    file.position = base + offset;
    return file.position;
  };
  io.read = [](void* destination, sf_count_t count, void* data) {
    MemoryFile& file = MemoryFile::of(data);
    const sf_count_t n = std::clamp<sf_count_t>(file.size() - file.position, 0, std::max<sf_count_t>(count, 0));
    std::memcpy(destination, file.bytes.data() + file.position, static_cast<std::size_t>(n));
    file.position += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) { return static_cast<sf_count_t>(0); };
  io.tell = [](void* data) { return MemoryFile::of(data).position; };
  return io;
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
  return readMono(file.get(), info, static_cast<std::size_t>(-1));
}

DecodeOutcome decodeMonoBytes(std::span<const unsigned char> bytes, std::size_t maxFrames) {
  SF_INFO info{};
  SF_VIRTUAL_IO io = memoryIo();
  MemoryFile memory{bytes};
  SndfileHandle file;
  {
    const std::lock_guard lock(openMutex);
    file.reset(sf_open_virtual(&io, SFM_READ, &info, &memory));
    if (!file) return failure("cannot decode: " + libraryMessage(nullptr));
  }
  return readMono(file.get(), info, maxFrames);
}

}  // namespace tolvane::cli
