// tolvane-bpm: the app's tempo detector for folders of loops and tracks.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decode.h"
#include "inputs.h"
#include "report.h"
#include "tolvane/analyze.h"

namespace {

using namespace tolvane::cli;

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kHelp = R"(Usage: tolvane-bpm [OPTIONS] FILE...

Detects the tempo of audio files with the same engine as Tolvane Calculator.
Each file is decoded (WAV, AIFF, FLAC, OGG/Vorbis, Opus, MP3 and the other formats
libsndfile reads), mixed to mono (the mean of its channels) and analysed; the
result is printed as one line per file, in the order given:

  NAME: TEMPO BPM  confidence C% (High|Medium|Low)  downbeat D  beat offset S s
        [snapped to N bars]  [also A, B BPM]

  TEMPO        the detected tempo as the app shows it: rounded to 0.01 BPM,
               without decimals when whole, otherwise with two (127.50)
  confidence   how clearly the audio singles out this tempo; High from 70 %,
               Medium from 45 %
  downbeat     D in 0..3: counting beats from the beat offset (beat 0), the
               beats D, D+4, D+8, ... start the bars
  beat offset  the time in the file of beat 0, in seconds; the other beats lie
               at whole multiples of 60 / tempo from it
  snapped      the file is exactly N bars of 4/4 long and the tempo was set to
               fit it (files up to 90 s)
  also         other plausible tempos, strongest first (at most three)

Options:
  -r, --recursive  analyse the audio files in the folders given, and in their
                   subfolders, in name order; only names ending in .wav .wave
                   .aif .aiff .aifc .flac .ogg .oga .opus .mp3 .w64 are taken
                   and hidden entries (names starting with ".") are skipped.
                   Without -r a folder argument is an error for that argument.
  --json           print one JSON object per line and file instead:
                   {"file", "tempo" (as rounded for display), "bpm" (full
                   precision), "beatOffset", "downbeat", "confidence",
                   "snapped" (null or {"beats", "bars"}), "alternatives"};
                   a file that fails gives {"file", "error"}
  -h, --help       show this help and exit
  --               end of options; later arguments are files

A file that cannot be decoded or analysed gets one line on standard error,
"tolvane-bpm: NAME: REASON", and the other files are still analysed. When
standard error is a terminal and there is more than one file, a progress line
is shown there while the files are analysed.

Exit status:
  0  every file was analysed
  1  at least one file could not be read, decoded or analysed
  2  the command line was wrong (unknown option, no file given)
)";

struct Options {
  bool recursive = false;
  bool json = false;
  bool help = false;
  std::vector<std::string> paths;
  std::string error;  // a usage error, empty when the command line is fine
};

Options parseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
      options.paths.emplace_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-r" || argument == "--recursive") {
      options.recursive = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else {
      options.error = "unknown option " + std::string(argument);
      return options;
    }
  }
  if (!options.help && options.paths.empty()) options.error = "no file given";
  return options;
}

// The one-line progress indicator on a terminal's standard error. Every other output is
// written after clearing it, so results and errors never end up mixed into it.
class Progress {
 public:
  Progress(bool enabled, std::size_t total) : enabled_(enabled), total_(total) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void show(std::size_t index, const std::string& name) {
    if (!enabled_) return;
    std::string line = "[";
    line.append(std::to_string(index + 1)).append("/").append(std::to_string(total_)).append("] ");
    // A line that wraps could no longer be erased: long names lose their beginning.
    const std::size_t columns = terminalColumns();
    const std::size_t room = columns > line.size() + 8 ? columns - line.size() - 1 : 8;
    if (name.size() <= room) {
      line.append(name);
    } else {
      line.append("...").append(name, name.size() - (room - 3), room - 3);
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  static std::size_t terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }

  bool enabled_;
  std::size_t total_;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  if (options.help) {
    std::fputs(kHelp.data(), stdout);
    return kExitOk;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "tolvane-bpm: %s\nTry 'tolvane-bpm --help' for more information.\n",
                 options.error.c_str());
    return kExitUsage;
  }

  const std::vector<Input> inputs = expandInputs(options.paths, options.recursive);
  Progress progress(isatty(STDERR_FILENO) == 1 && inputs.size() > 1, inputs.size());
  bool anyFailed = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = inputs[i].path.string();
    progress.show(i, name);
    std::string error = inputs[i].error;
    std::optional<tolvane::AnalysisResult> result;
    if (error.empty()) {
      DecodeOutcome decoded = decodeMono(inputs[i].path);
      if (decoded.audio) {
        const MonoAudio& audio = *decoded.audio;
        tolvane::AnalysisOutcome outcome = tolvane::analyze({.samples = audio.samples,
                                                             .sampleRateHz = audio.sampleRateHz,
                                                             .durationS = audio.durationS});
        result = std::move(outcome.result);
        error = outcome.error.empty() ? "the analysis failed" : outcome.error;
      } else {
        error = decoded.error;
      }
    }
    progress.clear();
    if (result) {
      std::puts((options.json ? resultJson(name, *result) : resultLine(name, *result)).c_str());
    } else {
      anyFailed = true;
      std::fprintf(stderr, "tolvane-bpm: %s: %s\n", name.c_str(), error.c_str());
      if (options.json) std::puts(errorJson(name, error).c_str());
    }
    std::fflush(stdout);
  }
  return anyFailed ? kExitSomeFailed : kExitOk;
}
