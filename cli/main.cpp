// tolvane-bpm: the app's tempo detector for folders of loops and tracks.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "decode.h"
#include "inputs.h"
#include "report.h"
#include "tolvane/analyze.h"

namespace {

using namespace tolvane::cli;

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

// More threads than this only add memory: each holds a whole decoded file.
constexpr std::size_t kMaxJobs = 1024;

// The extension list and the exit codes are repeated here as plain text, so a change to
// kAudioExtensions or the constants above needs one here too. main passes data() to fputs, which
// works because a string literal ends in a NUL.
constexpr std::string_view kHelp = R"(Usage: tolvane-bpm [OPTIONS] FILE...

Detects the tempo of audio files with the same engine as Tolvane Calculator.
Each file is decoded (WAV, AIFF, FLAC, OGG/Vorbis, Opus, MP3 and the other formats
libsndfile reads), mixed to mono (the mean of its channels) and analysed; the
result is printed as one line per file, in the order given (also when several
files are analysed at once):

  NAME: TEMPO BPM  confidence C% (High|Medium|Low)  downbeat D  beat offset S s
        [snapped to N bars]  [also A, B BPM]  [K non-finite samples read as silence]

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
  also         other plausible tempos, most likely first (at most three);
               when snapped, its half, double and other metric relations
               among them are exact
  non-finite   samples of the file that were not numbers (NaN) or infinite;
               each is analysed as silence

A FILE of "-" reads standard input (whole, before it is analysed; named "-"
in the output), e.g. sox in.wav -t wav - | tolvane-bpm -
Other names must be regular files, or folders with -r: FIFOs and devices are
refused, since reading them may never end.

Names are shown with control characters and bytes that are not UTF-8 escaped
(\n, \t, \r, \xHH).

Options:
  -r, --recursive  analyse the audio files in the folders given, and in their
                   subfolders, in name order; only names ending in .wav .wave
                   .aif .aiff .aifc .flac .ogg .oga .opus .mp3 .w64 are taken
                   and hidden entries (names starting with ".") are skipped.
                   Without -r a folder argument is an error for that argument.
  -j, --jobs N     analyse up to N files at once (default: the number of
                   processor cores); the output is the same as with -j 1,
                   each line written as soon as the lines before it are out
  --json           print one JSON object per line and file instead (JSON
                   Lines):
                   {"file", "tempo" (as rounded for display), "bpm" (full
                   precision), "beatOffset", "downbeat", "confidence",
                   "snapped" (null or {"beats", "bars"}), "alternatives",
                   "nonFiniteSamples"};
                   a file that fails gives {"file", "error"}; a name that
                   is not UTF-8 has U+FFFD for each stray byte in "file" and
                   its exact bytes in hex in "fileHex"
  -h, --help       show this help and exit
  --               end of options; later arguments are files

A file that cannot be decoded or analysed gets one line on standard error,
"tolvane-bpm: NAME: REASON", and the other files are still analysed. When
standard error is a terminal and there is more than one file, a progress line
there shows the files done of all, the time since the start and the file the
output waits for. Ctrl-C stops at once between two lines (exit status 130).

Exit status:
  0  every file was analysed
  1  at least one file could not be read, decoded or analysed
  2  the command line was wrong (unknown option, no file given)
  130  stopped by Ctrl-C (128 + the signal's number for SIGTERM)
)";

struct Options {
  bool recursive = false;
  bool json = false;
  bool help = false;
  // runInOrder later lowers this to the number of files, so two files on eight cores start two
  // threads.
  std::size_t jobs = availableCores();
  std::vector<std::string> paths;
  std::string error;  // a usage error, empty when the command line is fine
};

// The N of -j N, or nothing when the text is not a whole number in 1..kMaxJobs.
std::optional<std::size_t> parseJobs(std::string_view text) {
  std::size_t jobs = 0;
  // from_chars takes no leading space or plus sign and stops at the first non-digit, so the end
  // check is what refuses "4x": it reads 4 and stops at the x. A number too big for size_t comes
  // back as an error, and "0" fails the range test.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc{} || end != text.data() + text.size() || jobs < 1 || jobs > kMaxJobs) {
    return std::nullopt;
  }
  return jobs;
}

// Reads the arguments from left to right and stops at the first wrong one. Options and paths may
// be mixed until "--", and a repeated -j overrides the earlier one. Since main looks at help
// before error, "-h --bad" prints the help, while "--bad -h" returns before -h is seen and is a
// usage error.
Options parseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A lone "-" is shorter than two characters and so counts as a path, which expandInputs reads
    // as standard input.
    if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
      options.paths.emplace_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-r" || argument == "--recursive") {
      options.recursive = true;
    } else if (argument.starts_with("-j") || argument == "--jobs" ||
               argument.starts_with("--jobs=")) {
      const bool longForm = argument.starts_with("--");
      const bool separate = argument == "-j" || argument == "--jobs";
      // Accepts "-j 8", "-j8", "--jobs 8" and "--jobs=8". A separate value is consumed with ++i,
      // or the loop would take it for a path; otherwise 7 skips "--jobs=" and 2 skips "-j".
      const std::string_view value =
          separate ? (i + 1 < argc ? argv[++i] : "") : argument.substr(longForm ? 7 : 2);
      const std::optional<std::size_t> jobs = parseJobs(value);
      if (!jobs) {
        options.error = std::string(longForm ? "--jobs" : "-j") +
                        " takes a number of files from 1 to " + std::to_string(kMaxJobs);
        return options;
      }
      options.jobs = *jobs;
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

// Decodes and analyses one file; on failure returns nothing and sets `error`.
std::optional<tolvane::AnalysisResult> analyseFile(const Input& input, std::string& error) {
  // Bytes are present only for standard input; other inputs are opened again by path.
  DecodeOutcome decoded = input.bytes ? decodeMonoBytes(*input.bytes) : decodeMono(input.path);
  if (!decoded.audio) {
    error = decoded.error;
    return std::nullopt;
  }
  const MonoAudio& audio = *decoded.audio;
  tolvane::AnalysisOutcome outcome = tolvane::analyze(
      {.samples = audio.samples, .sampleRateHz = audio.sampleRateHz, .durationS = audio.durationS});
  if (!outcome.result) error = outcome.error.empty() ? "the analysis failed" : outcome.error;
  // A member is not moved implicitly on return, so without std::move the result would be copied.
  return std::move(outcome.result);
}

// Decoder libraries write notes of their own to standard error ("Note: Illegal Audio-MPEG-Header
// ..."), from whichever thread decodes: they would tear the ordered lines and the progress line
// apart and say less than the line each failed file gets. Our lines go to a copy of standard
// error; the libraries' go nowhere. Returns the descriptor for our lines.
int quietLibraries() {
  // A minimum of 3 keeps the copy off the standard descriptors, even when one of them is closed.
  const int ours = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // dup2 comes last in the condition, so whenever this branch is taken descriptor 2 still points
  // where it did and can be returned.
  if (ours < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0) {
    if (ours >= 0) close(ours);
    if (null >= 0) close(null);
    return STDERR_FILENO;  // better the notes than none of our own lines
  }
  // Descriptor 2 now holds /dev/null open by itself.
  close(null);
  return ours;
}

}  // namespace

// Usage errors are settled before any input is touched. Then the arguments become inputs, and
// runInOrder calls analyseOne for each index from its worker threads and writes the reports in
// input order.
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
  // Both lists run parallel to inputs, so one index serves all three. This one keeps the path's
  // own bytes for the reports.
  std::vector<std::string> names;
  std::vector<std::string> shownNames;  // for the progress line
  names.reserve(inputs.size());
  shownNames.reserve(inputs.size());
  for (const Input& input : inputs) {
    names.push_back(input.path.string());
    shownNames.push_back(shownName(names.back()));
  }

  // Runs on several threads at once: it reads inputs and names without changing them, and they
  // outlive runInOrder, which joins its workers before returning.
  const auto analyseOne = [&](std::size_t index) {
    const std::string& name = names[index];
    // An input already refused by expandInputs skips decoding and goes straight to the failed
    // report below.
    std::string error = inputs[index].error;
    if (error.empty()) {
      try {
        const std::optional<tolvane::AnalysisResult> result =
            analyseFile(inputs[index], error);
        if (result) {
          return FileReport{
              .out = (options.json ? resultJson(name, *result) : resultLine(name, *result)) + "\n",
              .err = {},
              .failed = false};
        }
      } catch (const std::bad_alloc&) {
        // Caught here because an exception leaving a worker thread would end the whole process;
        // this way one oversized file costs one failed line.
        error = "not enough memory to analyse the file";
      }
    }
    // With --json a failure is written twice, as an object on standard output and as a plain line
    // on standard error, so standard output keeps one line per input.
    return FileReport{.out = options.json ? errorJson(name, error) + "\n" : std::string(),
                      .err = errorLine(name, error) + "\n",
                      .failed = true};
  };
  // Must be asked before quietLibraries runs: afterwards descriptor 2 is /dev/null and isatty
  // would say no.
  const bool progress = isatty(STDERR_FILENO) == 1 && inputs.size() > 1;
  // quietLibraries runs while the arguments are built, so the redirection is in place before the
  // first worker starts.
  const BatchOutcome outcome = runInOrder(shownNames, analyseOne,
                                          {.jobs = options.jobs,
                                           .progress = progress,
                                           .outFd = STDOUT_FILENO,
                                           .errFd = quietLibraries()});
  return outcome.anyFailed || outcome.outputFailed ? kExitSomeFailed : kExitOk;
}
