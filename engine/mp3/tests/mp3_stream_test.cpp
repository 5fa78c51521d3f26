// The streaming MP3 decoder against libsndfile (the command-line tool's decoder) on files
// that ffmpeg encodes here from a generated signal: the same length, the same samples within
// the two decoders' rounding, and a clear refusal of what holds no MP3 audio.
#include "mp3_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::mp3::Mp3Stream;

// Both decoders run the standard's arithmetic in float; they differ by rounding only.
constexpr float kSampleTolerance = 1e-4f;
// At 44.1 kHz this makes 264600 frames. The cut-file test relies on the length: three fifths of
// it, about 3.6 s, still holds the whole second compared there.
constexpr double kSignalSeconds = 6.0;

// One decoded file, a vector per channel plus the mix. For a mono file `right` stays empty and
// `left` holds the only channel.
struct Audio {
  std::vector<float> mono, left, right;
};

// A scratch directory that lives as long as the object, so it is also removed when a fatal
// assertion returns early from the test. The process id keeps test processes running side by side
// apart; within one process the path is always the same, so two instances must not overlap.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("tolvane-mp3-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Clicks every half second over a tone, the channels in different keys, so that a mix-up of
// left and right or a shift in time shows.
void writeSignal(const fs::path& path, int rateHz, int channels) {
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal gtest assertion needs a function returning void and leaves only that function; the
  // calling test runs on.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(kSignalSeconds * rateHz);
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rateHz;
    // Seconds since the last click: at t = 1.25 this is 0.25. The decay reaches exp(-30) before
    // the next click, so clicks do not run into each other.
    const double sinceClick = std::fmod(t, 0.5);
    const double click = std::exp(-sinceClick * 60.0) * std::sin(2 * M_PI * 1000.0 * sinceClick);
    for (int c = 0; c < channels; ++c) {
      const double toneHz = c == 0 ? 220.0 : 330.0;
      // Samples are interleaved: frame 3 of a stereo signal has its right sample at 3 * 2 + 1 = 7.
      // The weights add up to 0.7 at most, so the 16-bit file cannot clip.
      samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(0.5 * click + 0.2 * std::sin(2 * M_PI * toneHz * t));
    }
  }
  // Counts frames, not single samples, hence `frames` and not `samples.size()`.
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// Runs ffmpeg through the shell, so it must be on the path. -y lets a later case overwrite the
// earlier case's file instead of stopping at a question.
void encode(const fs::path& wav, const fs::path& mp3, const std::string& options) {
  const std::string command = "ffmpeg -y -loglevel error -i '" + wav.string() + "' " + options + " '" + mp3.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// As the command-line tool reads a file: libsndfile's floats, mixed in double.
Audio viaSndfile(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // A non-fatal check, since this function returns a value; the null test below then leaves with
  // empty audio.
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  Audio audio;
  if (file == nullptr) return audio;
  std::vector<float> frame(static_cast<std::size_t>(info.channels));
  while (sf_readf_float(file, frame.data(), 1) == 1) {
    double sum = 0;
    for (float s : frame) sum += s;
    audio.mono.push_back(static_cast<float>(sum / info.channels));
    audio.left.push_back(frame[0]);
    if (info.channels == 2) audio.right.push_back(frame[1]);
  }
  sf_close(file);
  return audio;
}

// Everything the stream gives, read in pieces of an odd size so that they end inside frames.
Audio viaStream(Mp3Stream& stream, std::size_t pieceSamples = 1000) {
  Audio audio;
  const std::size_t n = stream.length();
  audio.mono.resize(n);
  audio.left.resize(n);
  if (stream.channels() == 2) audio.right.resize(n);
  std::size_t at = 0;
  while (at < n) {
    // The last piece is cut to what remains: of 264600 samples, 264 pieces of 1000 leave one of
    // 600.
    const std::size_t count = std::min(pieceSamples, n - at);
    const std::span<float> right = stream.channels() == 2 ? std::span(audio.right).subspan(at) : std::span<float>();
    const std::size_t got = stream.read(count, std::span(audio.mono).subspan(at), std::span(audio.left).subspan(at), right);
    EXPECT_EQ(got, count);
    // Without this a stream that stops short of its length would keep the loop going forever.
    if (got == 0) break;
    at += got;
  }
  float rest[4];
  EXPECT_EQ(stream.read(4, rest, {}, {}), 0u) << "nothing after the length";
  return audio;
}

// Compares only the length both have in common, and gives 0 when either is empty. A difference in
// length has to be checked separately.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float most = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

TEST(Mp3Stream, GivesLibsndfilesSamplesAndMix) {
  struct Case {
    const char* name;
    int rateHz;
    int channels;
    const char* options;
  };
  const Case cases[] = {
      {"stereo 44.1 kHz CBR with ID3v2 and ID3v1 tags", 44100, 2, "-b:a 192k -write_id3v1 1"},
      {"stereo 48 kHz VBR", 48000, 2, "-q:a 4"},
      {"mono 22.05 kHz (half-length frames)", 22050, 1, "-b:a 64k"},
      {"stereo without an info frame (no gapless)", 44100, 2, "-b:a 128k -write_xing 0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSignal(dir / "signal.wav", c.rateHz, c.channels);
    encode(dir / "signal.wav", dir / "signal.mp3", c.options);
    const Audio expected = viaSndfile(dir / "signal.mp3");
    // Declared before the stream, which reads from these bytes and must not outlive them.
    const auto bytes = readBytes(dir / "signal.mp3");
    Mp3Stream stream;
    ASSERT_TRUE(stream.open(bytes)) << stream.error();
    EXPECT_EQ(stream.sampleRateHz(), c.rateHz);
    EXPECT_EQ(stream.channels(), c.channels);
    // Fatal, because maxDifference would pass over a missing or surplus tail.
    ASSERT_EQ(stream.length(), expected.mono.size());
    const Audio got = viaStream(stream);
    EXPECT_LT(maxDifference(got.mono, expected.mono), kSampleTolerance);
    EXPECT_LT(maxDifference(got.left, expected.left), kSampleTolerance);
    // For the mono case both vectors are empty and this holds trivially.
    EXPECT_LT(maxDifference(got.right, expected.right), kSampleTolerance);
  }
}

// Every open() must start again from the first sample. Equality is exact here, unlike against
// libsndfile, since the same decoder runs over the same bytes; neither the piece size nor the
// choice of outputs may change a sample.
TEST(Mp3Stream, ReopenedItGivesTheSameSamplesWhicheverAreAskedFor) {
  TempDir dir;
  writeSignal(dir / "signal.wav", 44100, 2);
  encode(dir / "signal.wav", dir / "signal.mp3", "-b:a 128k");
  const auto bytes = readBytes(dir / "signal.mp3");
  Mp3Stream stream;
  ASSERT_TRUE(stream.open(bytes));
  const Audio first = viaStream(stream, 4096);
  ASSERT_TRUE(stream.open(bytes));
  std::vector<float> mono(stream.length());
  EXPECT_EQ(stream.read(mono.size(), mono, {}, {}), mono.size());
  EXPECT_EQ(mono, first.mono);
  ASSERT_TRUE(stream.open(bytes));
  std::vector<float> right(stream.length());
  // Only the right channel is asked for; the empty spans stand for outputs to leave out.
  EXPECT_EQ(stream.read(right.size(), {}, {}, right), right.size());
  EXPECT_EQ(right, first.right);
}

TEST(Mp3Stream, ACutFileGivesItsWholeFramesAndStops) {
  TempDir dir;
  writeSignal(dir / "signal.wav", 44100, 2);
  encode(dir / "signal.wav", dir / "signal.mp3", "-b:a 128k");
  auto bytes = readBytes(dir / "signal.mp3");
  Mp3Stream whole;
  ASSERT_TRUE(whole.open(bytes));
  const Audio all = viaStream(whole);
  // 100000 bytes would become 60007. The info frame at the start is untouched, so the length has
  // to follow the frames really present, not the whole file's.
  bytes.resize(bytes.size() * 3 / 5 + 7);
  Mp3Stream cut;
  ASSERT_TRUE(cut.open(bytes)) << cut.error();
  EXPECT_GT(cut.length(), all.mono.size() / 2);
  EXPECT_LT(cut.length(), all.mono.size());
  const Audio part = viaStream(cut);
  // One second from the start, far from the cut, must match exactly.
  EXPECT_EQ(std::vector(part.mono.begin(), part.mono.begin() + 44100),
            std::vector(all.mono.begin(), all.mono.begin() + 44100));
}

TEST(Mp3Stream, RefusesWhatHoldsNoMp3Audio) {
  TempDir dir;
  writeSignal(dir / "a.wav", 44100, 2);
  writeSignal(dir / "b.wav", 48000, 2);
  encode(dir / "a.wav", dir / "a.mp3", "-b:a 128k");
  encode(dir / "b.wav", dir / "b.mp3", "-b:a 128k");
  const std::string text = "these are not samples\n";
  std::vector<std::uint8_t> id3Then0(4096, 0);
  // The count is explicit because the literal contains zero bytes, which would end it as a C
  // string.
  std::copy_n("ID3\x04\x00\x00\x00\x00\x01\x00", 10, id3Then0.begin());
  auto twoRates = readBytes(dir / "a.mp3");
  const auto second = readBytes(dir / "b.mp3");
  // The second file follows whole, so the new rate appears only midway, yet open() must already
  // refuse it.
  twoRates.insert(twoRates.end(), second.begin(), second.end());
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string_view error;
  } cases[] = {
      {"empty", {}, tolvane::mp3::kNoFramesError},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end()), tolvane::mp3::kNoFramesError},
      {"a tag over silence", id3Then0, tolvane::mp3::kNoFramesError},
      {"a WAV file", readBytes(dir / "a.wav"), tolvane::mp3::kNoFramesError},
      {"44.1 kHz then 48 kHz", twoRates, tolvane::mp3::kRateChangeError},
  };
  // A fresh stream each time, so that no error text carries over from the case before.
  for (const auto& c : cases) {
    Mp3Stream stream;
    EXPECT_FALSE(stream.open(c.bytes)) << c.name;
    EXPECT_EQ(stream.error(), c.error) << c.name;
  }
}

}  // namespace
