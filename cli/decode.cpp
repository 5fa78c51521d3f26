#include "decode.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "mp3_stream.h"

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

// MPEG audio goes to the decoder of the app's analysis worker, so that the command line and
// the app analyse the very same samples (libsndfile's MP3 decoder differs in the last bits,
// enough to move an hour-long file's answer by a few hundredths); libsndfile reads the rest,
// and any MPEG file that decoder refuses. The app's page makes the same choice.
constexpr std::size_t kMpegHeadBytes = 4;
constexpr std::array<std::string_view, 4> kOtherContainers{"RIFF", "fLaC", "OggS", "FORM"};

// 11 sync bits, a layer, a bitrate and a sample rate that exist.
bool isFrameHeader(std::span<const unsigned char> h) {
  return h[0] == 0xff && (h[1] & 0xe0) == 0xe0 && (h[1] & 0x06) != 0 && (h[2] >> 4) != 15 &&
         ((h[2] >> 2) & 3) != 3;
}

bool hasMpegName(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".mp3" || extension == ".mp2" || extension == ".mpga";
}

// An ID3v2 tag or a frame header first, or an MPEG name on a file no other container claims.
bool isMpegAudio(std::span<const unsigned char> head, const std::filesystem::path& name) {
  if (head.size() < kMpegHeadBytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), kMpegHeadBytes);
  if (text.starts_with("ID3") || isFrameHeader(head)) return true;
  return hasMpegName(name) &&
         std::find(kOtherContainers.begin(), kOtherContainers.end(), text) == kOtherContainers.end();
}

// The MPEG decoder's mono mix, or nothing when it finds no audio it can decode.
std::optional<DecodeOutcome> decodeMpeg(std::span<const unsigned char> bytes, std::size_t maxFrames) {
  try {
    mp3::Mp3Stream stream;
    if (!stream.open(bytes)) return std::nullopt;
    if (stream.length() > maxFrames) return failure("the file is too long");
    MonoAudio audio{std::vector<float>(stream.length()), stream.sampleRateHz(), 0.0};
    audio.samples.resize(stream.read(audio.samples.size(), audio.samples, {}, {}));
    audio.durationS = static_cast<double>(audio.samples.size()) / audio.sampleRateHz;
    return DecodeOutcome{std::move(audio), {}};
  } catch (const std::bad_alloc&) {
    return failure("not enough memory to decode the file");
  }
}

// The whole file, when it is MPEG audio by its first bytes and name.
std::optional<std::vector<unsigned char>> readIfMpeg(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, kMpegHeadBytes> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size()) || !isMpegAudio(head, path)) {
    return std::nullopt;
  }
  in.seekg(0);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

DecodeOutcome decodeMono(const std::filesystem::path& path) {
  try {
    if (const auto bytes = readIfMpeg(path)) {
      if (auto outcome = decodeMpeg(*bytes, static_cast<std::size_t>(-1))) return std::move(*outcome);
    }
  } catch (const std::bad_alloc&) {
    return failure("not enough memory to decode the file");
  }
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
  // Standard input has no name: only its first bytes can tell MPEG audio.
  if (isMpegAudio(bytes, {})) {
    if (auto outcome = decodeMpeg(bytes, maxFrames)) return std::move(*outcome);
  }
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
