#include "mp3_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

// The decoder's implementation lives in this file only. Its scalar code is used everywhere,
// so that the native tests check the very arithmetic the WebAssembly build runs.
#define MINIMP3_IMPLEMENTATION
#define MINIMP3_FLOAT_OUTPUT
#define MINIMP3_NO_SIMD
#include "minimp3.h"

namespace tolvane::mp3 {
namespace {

// Samples by which layer III's filter banks delay the decoded signal; the delay an encoder
// states does not include them, and the gapless decoders cut both.
constexpr std::size_t kDecoderDelaySamples = 529;
// An ID3v2 tag: "ID3", version (2 bytes), flags, size in four 7-bit bytes, then that many
// bytes and, with the footer flag, a 10-byte footer.
constexpr std::size_t kId3HeaderBytes = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;
// An ID3v1 tag: the last 128 bytes of the file, from "TAG". Left in place it hides the last
// frame, which the decoder only takes when another frame or the end follows it.
constexpr std::size_t kId3v1Bytes = 128;
// Encoders whose info frame states a delay and padding worth trusting (the other decoders
// trust the same ones).
constexpr std::string_view kGaplessEncoders[] = {"LAME", "Lavf", "Lavc"};
// Info frame fields after the tag: flags, then frames, bytes, table of contents and quality
// where their flag is set; the encoder's 9-byte name follows, and 21 bytes after its start
// the delay and padding, 12 bits each.
constexpr std::size_t kInfoFlagsBytes = 8;
constexpr std::size_t kInfoFieldBytes[] = {4, 4, 100, 4};
constexpr std::size_t kDelayPaddingAt = 21;
constexpr std::size_t kDelayPaddingBytes = 3;

int clampedInt(std::size_t bytes) {
  return static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
}

// Where the frames may lie: after any ID3v2 tags, before an ID3v1 tag.
std::span<const std::uint8_t> audioPart(std::span<const std::uint8_t> bytes) {
  while (bytes.size() >= kId3HeaderBytes && std::memcmp(bytes.data(), "ID3", 3) == 0) {
    std::size_t size = 0;
    for (std::size_t i = 6; i < kId3HeaderBytes; ++i) size = (size << 7) | (bytes[i] & 0x7f);
    size += kId3HeaderBytes + ((bytes[5] & kId3FooterFlag) ? kId3HeaderBytes : 0);
    bytes = bytes.subspan(std::min(size, bytes.size()));
  }
  if (bytes.size() >= kId3v1Bytes &&
      std::memcmp(bytes.data() + bytes.size() - kId3v1Bytes, "TAG", 3) == 0) {
    bytes = bytes.first(bytes.size() - kId3v1Bytes);
  }
  return bytes;
}

struct Gapless {
  bool infoFrame = false;  // the first frame is a "Xing"/"Info" frame, not audio
  bool stated = false;     // it states the encoder's delay and padding
  std::size_t delay = 0;
  std::size_t padding = 0;
};

// Reads the info frame a layer III encoder may put first.
Gapless readInfoFrame(std::span<const std::uint8_t> frame) {
  Gapless gapless;
  const std::uint8_t* h = frame.data();
  if (frame.size() < HDR_SIZE || 4 - HDR_GET_LAYER(h) != 3) return gapless;
  const bool mono = HDR_IS_MONO(h);
  const std::size_t sideInfo = HDR_TEST_MPEG1(h) ? (mono ? 17 : 32) : (mono ? 9 : 17);
  std::size_t at = HDR_SIZE + (HDR_IS_CRC(h) ? 2 : 0) + sideInfo;
  if (at + kInfoFlagsBytes > frame.size()) return gapless;
  const auto tag = frame.subspan(at, 4);
  if (std::memcmp(tag.data(), "Xing", 4) != 0 && std::memcmp(tag.data(), "Info", 4) != 0) return gapless;
  gapless.infoFrame = true;
  const std::uint32_t flags = (std::uint32_t{frame[at + 4]} << 24) | (std::uint32_t{frame[at + 5]} << 16) |
                              (std::uint32_t{frame[at + 6]} << 8) | frame[at + 7];
  at += kInfoFlagsBytes;
  for (std::size_t field = 0; field < std::size(kInfoFieldBytes); ++field) {
    if (flags & (1u << field)) at += kInfoFieldBytes[field];
  }
  if (at + kDelayPaddingAt + kDelayPaddingBytes > frame.size()) return gapless;
  const std::string_view encoder(reinterpret_cast<const char*>(frame.data() + at), 4);
  if (std::find(std::begin(kGaplessEncoders), std::end(kGaplessEncoders), encoder) ==
      std::end(kGaplessEncoders)) {
    return gapless;
  }
  const std::uint8_t* p = frame.data() + at + kDelayPaddingAt;
  gapless.stated = true;
  gapless.delay = (std::size_t{p[0]} << 4) | (p[1] >> 4);
  gapless.padding = (static_cast<std::size_t>(p[1] & 0x0f) << 8) | p[2];
  return gapless;
}

}  // namespace

struct Mp3Stream::Decoder {
  std::span<const std::uint8_t> frames;  // from the first audio frame on
  std::size_t offset = 0;
  mp3dec_t state{};
  float frame[MINIMP3_MAX_SAMPLES_PER_FRAME] = {};
  std::size_t frameLength = 0;  // samples per channel in `frame`
  std::size_t framePosition = 0;
  int frameChannels = 1;
};

Mp3Stream::Mp3Stream() : decoder_(std::make_unique<Decoder>()) {}
Mp3Stream::~Mp3Stream() = default;

bool Mp3Stream::open(std::span<const std::uint8_t> bytes) {
  *decoder_ = Decoder{};
  error_.clear();
  sampleRateHz_ = 0;
  channels_ = 0;
  length_ = produced_ = skip_ = 0;

  const auto audio = audioPart(bytes);
  int freeFormatBytes = 0;
  int firstFrameBytes = 0;
  const int first = mp3d_find_frame(audio.data(), clampedInt(audio.size()), &freeFormatBytes, &firstFrameBytes);
  if (firstFrameBytes == 0) {
    error_ = kNoFramesError;
    return false;
  }
  auto frames = audio.subspan(static_cast<std::size_t>(first));
  const Gapless gapless = readInfoFrame(frames.first(std::min<std::size_t>(firstFrameBytes, frames.size())));
  if (gapless.infoFrame) frames = frames.subspan(std::min<std::size_t>(firstFrameBytes, frames.size()));

  // A first pass reads the frames' headers only, for the length and the rate: the engine and
  // the preview are told both before the first sample.
  mp3dec_t scan{};
  mp3dec_init(&scan);
  std::size_t total = 0;
  for (std::size_t offset = 0; offset < frames.size();) {
    mp3dec_frame_info_t info{};
    const int samples = mp3dec_decode_frame(&scan, frames.data() + offset, clampedInt(frames.size() - offset),
                                            nullptr, &info);
    if (info.frame_bytes <= 0) break;
    offset += static_cast<std::size_t>(info.frame_bytes);
    if (samples <= 0) continue;
    if (sampleRateHz_ == 0) sampleRateHz_ = info.hz;
    if (info.hz != sampleRateHz_) {
      error_ = kRateChangeError;
      return false;
    }
    channels_ = std::max(channels_, info.channels);
    total += static_cast<std::size_t>(samples);
  }
  if (total == 0) {
    error_ = kNoFramesError;
    return false;
  }
  std::size_t end = total;
  if (gapless.stated) {
    skip_ = std::min(total, gapless.delay + kDecoderDelaySamples);
    end = std::clamp(total + kDecoderDelaySamples - std::min(gapless.padding, total + kDecoderDelaySamples),
                     skip_, total);
  }
  length_ = end - skip_;
  decoder_->frames = frames;
  mp3dec_init(&decoder_->state);
  return true;
}

// Decodes the next frame into decoder_->frame; false at the end of the frames.
bool Mp3Stream::nextFrame() {
  Decoder& d = *decoder_;
  while (d.offset < d.frames.size()) {
    mp3dec_frame_info_t info{};
    const int samples = mp3dec_decode_frame(&d.state, d.frames.data() + d.offset,
                                            clampedInt(d.frames.size() - d.offset), d.frame, &info);
    if (info.frame_bytes <= 0) return false;
    d.offset += static_cast<std::size_t>(info.frame_bytes);
    d.framePosition = 0;
    if (samples > 0) {
      d.frameLength = static_cast<std::size_t>(samples);
      d.frameChannels = info.channels;
      return true;
    }
    if (info.hz > 0) {
      // A frame whose bit reservoir lay in frames that were lost: silence in its place keeps
      // the time line the first pass counted.
      d.frameLength = hdr_frame_samples(d.state.header);
      d.frameChannels = 1;
      std::fill_n(d.frame, d.frameLength, 0.0f);
      return true;
    }
  }
  return false;
}

std::size_t Mp3Stream::read(std::size_t count, std::span<float> mono, std::span<float> left,
                            std::span<float> right) {
  Decoder& d = *decoder_;
  const bool wantMono = !mono.empty();
  const bool wantLeft = !left.empty();
  const bool wantRight = !right.empty() && channels_ == 2;
  std::size_t written = 0;
  while (written < count && produced_ < length_) {
    if (d.framePosition == d.frameLength && !nextFrame()) {
      // Fewer samples than the first pass counted (a damaged frame): silence to the length
      // promised.
      const std::size_t n = std::min(count - written, length_ - produced_);
      if (wantMono) std::fill_n(&mono[written], n, 0.0f);
      if (wantLeft) std::fill_n(&left[written], n, 0.0f);
      if (wantRight) std::fill_n(&right[written], n, 0.0f);
      written += n;
      produced_ += n;
      break;
    }
    const std::size_t available = d.frameLength - d.framePosition;
    if (skip_ > 0) {
      const std::size_t n = std::min(skip_, available);
      skip_ -= n;
      d.framePosition += n;
      continue;
    }
    const std::size_t n = std::min({count - written, available, length_ - produced_});
    const float* in = d.frame + d.framePosition * static_cast<std::size_t>(d.frameChannels);
    if (d.frameChannels == 2) {
      for (std::size_t i = 0; i < n; ++i) {
        const float l = in[2 * i];
        const float r = in[2 * i + 1];
        // Summed in double, divided, then stored as float: the arithmetic of every other mix
        // (the command-line tool's, the page's).
        if (wantMono) mono[written + i] = static_cast<float>((static_cast<double>(l) + static_cast<double>(r)) / 2.0);
        if (wantLeft) left[written + i] = l;
        if (wantRight) right[written + i] = r;
      }
    } else {
      // A mono frame, in a stereo file too, where it fills both channels.
      if (wantMono) std::copy_n(in, n, &mono[written]);
      if (wantLeft) std::copy_n(in, n, &left[written]);
      if (wantRight) std::copy_n(in, n, &right[written]);
    }
    d.framePosition += n;
    written += n;
    produced_ += n;
  }
  return written;
}

}  // namespace tolvane::mp3
