#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::cli {

// How far the workers may run ahead of the oldest file not yet written. The waiting reports are
// a few hundred bytes each, so this bounds memory without stalling the workers behind one long
// file in all but the largest libraries.
inline constexpr std::size_t kMaxReportsAhead = 1024;

// What one file produced: whole lines, each ending in '\n', for standard output and standard
// error (either may be empty).
struct FileReport {
  std::string out;
  std::string err;
  bool failed = false;
};

struct BatchOptions {
  std::size_t jobs = 1;   // files analysed at once; never more threads than files
  bool progress = false;  // keep a progress line on standard error between the reports
  int outFd = 1;
  int errFd = 2;
};

struct BatchOutcome {
  bool anyFailed = false;
  bool outputFailed = false;  // a write failed (a closed pipe, a full disk): the run stopped
};

// Analyses files 0 .. names.size() - 1 with `analyse` on up to `jobs` threads and writes each
// report as soon as every earlier one is out, so the output is that of a one-at-a-time run.
// `analyse` is called from worker threads and must not throw. Memory stays bounded: at most
// `jobs` files are being analysed, and workers wait rather than run far ahead of a slow file.
// Ctrl-C (SIGINT) or SIGTERM stops the run between two lines: the process exits at once with
// 128 + the signal's number, leaving no partly written line and no progress line behind.
BatchOutcome runInOrder(const std::vector<std::string>& names,
                        const std::function<FileReport(std::size_t)>& analyse,
                        const BatchOptions& options);

// The number of processors this process may run on (at least 1).
std::size_t availableCores();

}  // namespace tolvane::cli
