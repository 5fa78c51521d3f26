// The MP3 decoder's C interface for WebAssembly. The analysis worker copies a file's bytes
// into the module and opens it, then reads it twice: the mono mix, a piece at a time, straight
// into the engine's stream (see exports.cpp) or, where a second worker analyses, into a buffer
// of its own that is copied out and sent on; after the answer, the channels, a piece at a
// time, for the page's preview. Only one file is open at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "export.h"
#include "mp3_stream.h"

namespace {

// Samples per channel in a piece for the preview (256 KiB each): as the engine's own pieces.
constexpr std::size_t kPieceSamples = 65536;
constexpr std::string_view kTooLongError = "The file is too long";

std::vector<std::uint8_t> input;
std::unique_ptr<tolvane::mp3::Mp3Stream> stream;
std::vector<float> left, right, mono;
std::string error;

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

// Drops the open file and its pieces.
TOLVANE_EXPORT("tv_mp3_close") void tvMp3Close() {
  stream.reset();
  release(input);
  release(left);
  release(right);
  release(mono);
}

// Room for a file of `size` bytes, to be filled before tv_mp3_open.
TOLVANE_EXPORT("tv_mp3_input") std::uint8_t* tvMp3Input(int32_t size) {
  tvMp3Close();
  input.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return input.data();
}

// Finds the file's frames; 1, or 0 with an error text.
TOLVANE_EXPORT("tv_mp3_open") int32_t tvMp3Open() {
  error.clear();
  stream = std::make_unique<tolvane::mp3::Mp3Stream>();
  if (!stream->open(input)) {
    error = stream->error();
    stream.reset();
    return 0;
  }
  // Lengths cross into JavaScript and the engine as 32-bit integers.
  if (stream->length() > INT32_MAX) {
    error = kTooLongError;
    stream.reset();
    return 0;
  }
  return 1;
}

TOLVANE_EXPORT("tv_mp3_rate") double tvMp3Rate() {
  return stream ? stream->sampleRateHz() : 0;
}

TOLVANE_EXPORT("tv_mp3_channels") int32_t tvMp3Channels() {
  return stream ? stream->channels() : 0;
}

// Samples per channel in all.
TOLVANE_EXPORT("tv_mp3_length") int32_t tvMp3Length() {
  return stream ? static_cast<int32_t>(stream->length()) : 0;
}

// Decodes the next `count` samples of the mono mix to `out`; how many, fewer only at the end.
TOLVANE_EXPORT("tv_mp3_read_mono") int32_t tvMp3ReadMono(float* out, int32_t count) {
  if (!stream || out == nullptr || count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  return static_cast<int32_t>(stream->read(n, std::span(out, n), {}, {}));
}

// Room for `count` samples of the mono mix, for a decoder whose engine runs elsewhere.
TOLVANE_EXPORT("tv_mp3_mono_buffer") float* tvMp3MonoBuffer(int32_t count) {
  mono.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return mono.data();
}

// Decodes the next piece of the channels into the buffers below; its length, 0 at the end.
TOLVANE_EXPORT("tv_mp3_read_channels") int32_t tvMp3ReadChannels() {
  if (!stream) return 0;
  left.resize(kPieceSamples);
  if (stream->channels() == 2) right.resize(kPieceSamples);
  return static_cast<int32_t>(stream->read(kPieceSamples, {}, left, right));
}

TOLVANE_EXPORT("tv_mp3_left") const float* tvMp3Left() {
  return left.data();
}

// The second channel of a stereo file (0 for a mono one).
TOLVANE_EXPORT("tv_mp3_right") const float* tvMp3Right() {
  return right.empty() ? nullptr : right.data();
}

// The error text of the last tv_mp3_open as UTF-8 bytes (not terminated).
TOLVANE_EXPORT("tv_mp3_error_text") const char* tvMp3ErrorText() {
  return error.data();
}

TOLVANE_EXPORT("tv_mp3_error_length") int32_t tvMp3ErrorLength() {
  return static_cast<int32_t>(error.size());
}
