/*
 * Drives runInOrder with lambdas that return made-up reports, then compares the bytes that reached
 * the two descriptors and the returned BatchOutcome with what input order demands. Short sleeps
 * and a wait loop make files finish out of order, so a pass depends on reports being held back and
 * not on luck. The lambdas can run on several threads at once, so the counters they share are
 * atomic; results are checked only after runInOrder has returned.
 */
#include "batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tolvane::cli {
namespace {

using std::chrono::milliseconds;

// A temporary file to stand for standard output or error.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  // A copy would close the same FILE a second time in its destructor.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  int fd() const { return fileno(file_); }
  std::string text() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      // pread takes its own offset and leaves the descriptor's position alone, so looking at the
      // text does not move the place where the next write lands. Zero (end of file) and a negative
      // count (error) both end the loop with what was read so far.
      const ssize_t count = pread(fd(), buffer, sizeof buffer, at);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
      at += count;
    }
  }

 private:
  std::FILE* file_;
};

// "prefix" followed by the number (built by appending: GCC 12 misjudges `"literal" + string`).
std::string numbered(std::string prefix, std::size_t number, std::string_view suffix = "") {
  prefix.append(std::to_string(number)).append(suffix);
  return prefix;
}

std::vector<std::string> namesFor(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(numbered("f", i));
  return names;
}

// Raises `highest` to `value` if it is larger.
void raise(std::atomic<int>& highest, int value) {
  int seen = highest.load();
  // A failed exchange reloads `seen` with the current value, so the loop ends once another thread
  // has stored something at least as large, and a higher mark is never overwritten by a lower one.
  while (value > seen && !highest.compare_exchange_weak(seen, value)) {
  }
}

TEST(RunInOrder, WritesReportsInInputOrderWithAtMostJobsFilesAtOnce) {
  constexpr std::size_t kFiles = 40;
  constexpr std::size_t kJobs = 4;
  Capture out;
  Capture err;
  std::atomic<int> inFlight = 0;
  std::atomic<int> mostInFlight = 0;
  const BatchOutcome outcome =
      runInOrder(namesFor(kFiles),
                 [&](std::size_t index) {
                   // The incremented value itself is recorded, so the peak includes this call. The
                   // sleep below gives files 0 to 4 waits of 4, 3, 2, 1 and 0 ms, which reverses
                   // their finishing order.
                   raise(mostInFlight, ++inFlight);
                   // Early files take longest, so later ones finish first and must wait their turn.
                   std::this_thread::sleep_for(milliseconds((kFiles - index) % 9));
                   --inFlight;
                   // Files 3, 10, 17, 24, 31 and 38 fail, so errors fall between successes and
                   // both streams must keep their order.
                   const bool failed = index % 7 == 3;
                   return FileReport{.out = failed ? "" : numbered("", index, "\n"),
                                     .err = failed ? numbered("bad ", index, "\n") : "",
                                     .failed = failed};
                 },
                 {.jobs = kJobs, .progress = false, .outFd = out.fd(), .errFd = err.fd()});

  std::string expectedOut;
  std::string expectedErr;
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (i % 7 == 3) {
      expectedErr += numbered("bad ", i, "\n");
    } else {
      expectedOut += numbered("", i, "\n");
    }
  }
  EXPECT_EQ(out.text(), expectedOut);
  EXPECT_EQ(err.text(), expectedErr);
  EXPECT_TRUE(outcome.anyFailed);
  EXPECT_FALSE(outcome.outputFailed);
  EXPECT_LE(mostInFlight.load(), static_cast<int>(kJobs));
  // Without this lower bound, a run that handled one file at a time would pass too.
  EXPECT_GE(mostInFlight.load(), 2);
}

TEST(RunInOrder, WorkersWaitRatherThanRunFarAheadOfASlowFile) {
  // Three windows' worth of files leaves the second worker enough work to overrun the limit if
  // nothing held it back.
  const std::size_t files = 3 * kMaxReportsAhead;
  constexpr std::size_t kJobs = 2;
  Capture out;
  std::atomic<int> highestStarted = 0;
  int highestWhileFirstRan = -1;
  const BatchOutcome outcome =
      runInOrder(namesFor(files),
                 [&](std::size_t index) {
                   raise(highestStarted, static_cast<int>(index));
                   if (index == 0) {
                     std::this_thread::sleep_for(milliseconds(300));
                     // Read before report 0 is handed in, so it tells how far the other worker got
                     // while nothing could be written. Only this call writes the variable.
                     highestWhileFirstRan = highestStarted.load();
                   }
                   return FileReport{.out = "x\n", .err = {}, .failed = false};
                 },
                 {.jobs = kJobs, .progress = false, .outFd = out.fd(), .errFd = out.fd()});

  EXPECT_FALSE(outcome.anyFailed);
  EXPECT_EQ(out.text().size(), 2 * files);
  // The other worker ran ahead, but not past the window of waiting reports.
  EXPECT_GT(highestWhileFirstRan, 1);
  EXPECT_LT(highestWhileFirstRan, static_cast<int>(kMaxReportsAhead + kJobs));
}

TEST(RunInOrder, AWriteThatFailsStopsTheRun) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  std::atomic<int> analysed = 0;
  // Writing to a pipe with no reader fails with EPIPE once SIGPIPE is ignored.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const BatchOutcome outcome =
      runInOrder(namesFor(200),
                 [&](std::size_t) {
                   ++analysed;
                   // At 2 ms a file the single worker needs at least 400 ms for all 200, which
                   // gives the failed write time to stop the run.
                   std::this_thread::sleep_for(milliseconds(2));
                   return FileReport{.out = "x\n", .err = {}, .failed = false};
                 },
                 {.jobs = 1, .progress = false, .outFd = pipeFds[1], .errFd = pipeFds[1]});
  // The signal setting belongs to the whole process, so it is put back for the tests that follow.
  std::signal(SIGPIPE, previous);
  close(pipeFds[1]);
  EXPECT_TRUE(outcome.outputFailed);
  EXPECT_LT(analysed.load(), 200);
}

TEST(RunInOrder, ATerminalSeesTheProgressLineEvenWhenEveryFileIsDoneAtOnce) {
  // The first file is handed in last, so the writer wakes to every report at once.
  constexpr std::size_t kFiles = 3;
  Capture out;
  Capture err;
  std::atomic<std::size_t> others = 0;
  runInOrder(namesFor(kFiles),
             [&](std::size_t index) {
               // File 0 holds its worker until the other two are counted, so this needs more than
               // one job: with a single one the wait would never end.
               if (index == 0) {
                 while (others.load() < kFiles - 1) std::this_thread::sleep_for(milliseconds(1));
               } else {
                 ++others;
               }
               return FileReport{.out = numbered("", index, "\n"), .err = "", .failed = false};
             },
             {.jobs = kFiles, .progress = true, .outFd = out.fd(), .errFd = err.fd()});
  EXPECT_EQ(out.text(), "0\n1\n2\n");
  // Shown from the start, and cleared before the reports.
  const std::string shown = err.text();
  // Carriage return and ESC[K clear the line first; then come the files done, the time and the
  // first file's name.
  EXPECT_TRUE(shown.starts_with("\r\033[K[0/3] 0:00  f0")) << shown;
  EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

}  // namespace
}  // namespace tolvane::cli
