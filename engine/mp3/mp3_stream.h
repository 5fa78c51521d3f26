#pragma once
// Streaming decoding of MPEG audio (MP3, and layers I and II) held in memory, with the
// public-domain minimp3 decoder: a frame at a time, mixed to mono at the file's own rate as
// it goes, so that an hour of stereo never exists decoded in full. The samples are the ones
// the command-line tool's decoder gives: the info frame is not audio, and the encoder's delay
// and padding it states (with the decoder's own delay) are cut.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::mp3 {

inline constexpr std::string_view kNoFramesError = "No MP3 audio found in this file";
inline constexpr std::string_view kRateChangeError = "The sample rate changes within this MP3 file";

class Mp3Stream {
 public:
  Mp3Stream();
  ~Mp3Stream();
  Mp3Stream(const Mp3Stream&) = delete;
  Mp3Stream& operator=(const Mp3Stream&) = delete;

  // Finds the audio frames of `bytes` (which must outlive the stream) and makes ready to
  // decode from the start; false, with error(), when there are none or their rate changes.
  bool open(std::span<const std::uint8_t> bytes);
  const std::string& error() const { return error_; }

  double sampleRateHz() const { return sampleRateHz_; }
  // 2 when any frame is stereo (a mono frame then fills both channels), else 1.
  int channels() const { return channels_; }
  // Samples per channel the stream gives in all.
  std::size_t length() const { return length_; }

  // Decodes the next `count` samples into those of `mono` (the channels' mean), `left` and
  // `right` that are not empty (they hold `count` at least; `right` stays untouched for a
  // mono file). Returns how many were decoded: `count`, fewer only at the end.
  std::size_t read(std::size_t count, std::span<float> mono, std::span<float> left, std::span<float> right);

 private:
  struct Decoder;
  bool nextFrame();

  std::unique_ptr<Decoder> decoder_;
  std::string error_;
  double sampleRateHz_ = 0;
  int channels_ = 0;
  std::size_t length_ = 0;
  std::size_t produced_ = 0;
  std::size_t skip_ = 0;
};

}  // namespace tolvane::mp3
