#include "batch.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace tolvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the writer looks for a signal and refreshes the progress line's clock.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal) {
  stopSignal.store(signal);
}

// Catches the stop signals on the calling thread only while it lives, and keeps them from the
// threads started meanwhile, so the writer is the one that sees them between two lines.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a stalled pipe returns, so Ctrl-C is not held up by it.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      sigaction(kStopSignals[i], &action, &previous_[i]);
    }
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Starts `start` with the stop signals blocked, so the new thread inherits that mask.
  template <typename Start>
  static void blockedWhile(Start&& start) {
    sigset_t blocked;
    sigset_t old;
    sigemptyset(&blocked);
    for (const int signal : kStopSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

 private:
  std::array<struct sigaction, kStopSignals.size()> previous_{};
};

// Writes a whole line or nothing of it when a stop signal came before its first byte.
enum class Written { kAll, kStopped, kFailed };
Written writeLine(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    if (done == 0 && stopSignal.load() != 0) return Written::kStopped;
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count >= 0) {
      done += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      return Written::kFailed;
    }
  }
  return Written::kAll;
}

std::string elapsedText(Clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

// The one-line progress indicator on a terminal: files done of all, the time since the start,
// and the file the output waits for. Reports are written only after clearing it.
class Progress {
  static constexpr std::string_view kErase = "\r\033[K";

 public:
  Progress(bool enabled, int fd, std::size_t total) : enabled_(enabled), fd_(fd), total_(total) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void show(std::size_t done, Clock::duration elapsed, const std::string& name) {
    if (!enabled_) return;
    std::string line(kErase);
    line.append("[");
    line.append(std::to_string(done)).append("/").append(std::to_string(total_)).append("] ");
    line.append(elapsedText(elapsed)).append("  ");
    // A line that wraps could no longer be erased: long names lose their beginning.
    const std::size_t columns = terminalColumns();
    const std::size_t used = line.size() - kErase.size();
    const std::size_t room = columns > used + 8 ? columns - used - 1 : 8;
    if (name.size() <= room) {
      line.append(name);
    } else {
      line.append("...").append(name, name.size() - (room - 3), room - 3);
    }
    if (shown_ && line == last_) return;
    if (writeLine(fd_, line) == Written::kAll) {
      shown_ = true;
      last_ = std::move(line);
    }
  }

  void clear() {
    if (!shown_) return;
    // Written even after a stop signal: it removes a line, it never leaves half of one.
    while (::write(fd_, kErase.data(), kErase.size()) < 0 && errno == EINTR) {
    }
    shown_ = false;
  }

 private:
  std::size_t terminalColumns() const {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }

  bool enabled_;
  int fd_;
  std::size_t total_;
  bool shown_ = false;
  std::string last_;
};

// The files in flight and the reports waiting for the earlier ones, shared by the workers
// (which take files and hand in reports) and the writer (which takes reports in order).
class Queue {
 public:
  explicit Queue(std::size_t total) : total_(total) {}

  // The next file to analyse, or nothing when all are taken or the run stops.
  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    taken_.wait(lock,
                [&] { return stopped_ || next_ >= total_ || next_ < written_ + kMaxReportsAhead; });
    if (stopped_ || next_ >= total_) return std::nullopt;
    return next_++;
  }

  void handIn(std::size_t index, FileReport report) {
    {
      std::lock_guard lock(mutex_);
      waiting_[index - written_] = std::move(report);
      ++done_;
    }
    handedIn_.notify_one();
  }

  // The reports that are next in order, after waiting at most `timeout` for the first of them.
  std::vector<FileReport> nextInOrder(Clock::duration timeout) {
    std::vector<FileReport> reports;
    {
      std::unique_lock lock(mutex_);
      handedIn_.wait_for(lock, timeout, [&] { return !waiting_.empty() && waiting_.front(); });
      while (!waiting_.empty() && waiting_.front()) {
        reports.push_back(std::move(*waiting_.front()));
        waiting_.pop_front();
        waiting_.emplace_back();
        ++written_;
      }
    }
    if (!reports.empty()) taken_.notify_all();
    return reports;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    taken_.notify_all();
  }

  std::size_t written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::size_t done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  const std::size_t total_;
  mutable std::mutex mutex_;
  std::condition_variable taken_;
  std::condition_variable handedIn_;
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  std::size_t done_ = 0;
  bool stopped_ = false;
  // Slot k holds the report of file written_ + k once it is in.
  std::deque<std::optional<FileReport>> waiting_ =
      std::deque<std::optional<FileReport>>(kMaxReportsAhead);
};

}  // namespace

std::size_t availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

BatchOutcome runInOrder(const std::vector<std::string>& names,
                        const std::function<FileReport(std::size_t)>& analyse,
                        const BatchOptions& options) {
  const std::size_t total = names.size();
  const auto start = Clock::now();
  BatchOutcome outcome;
  Queue queue(total);
  Progress progress(options.progress, options.errFd, total);
  StopSignals stopSignals;

  std::vector<std::jthread> workers;
  StopSignals::blockedWhile([&] {
    const std::size_t count =
        std::clamp<std::size_t>(options.jobs, 1, std::max<std::size_t>(total, 1));
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&] {
        while (const std::optional<std::size_t> index = queue.take()) {
          queue.handIn(*index, analyse(*index));
        }
      });
    }
  });

  const auto stopNow = [&] {
    progress.clear();
    // The workers may be in the middle of a file; nothing of theirs is left to write.
    std::_Exit(128 + stopSignal.load());
  };

  // Shown from the start: a batch that the workers finish before the writer first wakes would
  // otherwise never show it.
  if (total > 0) progress.show(0, Clock::duration::zero(), names.front());
  while (queue.written() < total && !outcome.outputFailed) {
    std::vector<FileReport> reports = queue.nextInOrder(kPollInterval);
    if (stopSignal.load() != 0) stopNow();
    if (!reports.empty()) progress.clear();
    for (const FileReport& report : reports) {
      outcome.anyFailed = outcome.anyFailed || report.failed;
      for (const auto& [fd, text] :
           {std::pair{options.errFd, &report.err}, std::pair{options.outFd, &report.out}}) {
        const Written written = writeLine(fd, *text);
        if (written == Written::kStopped) stopNow();
        if (written == Written::kFailed) outcome.outputFailed = true;
      }
      if (outcome.outputFailed) break;
    }
    const std::size_t written = queue.written();
    if (written < total) progress.show(queue.done(), Clock::now() - start, names[written]);
  }
  progress.clear();
  queue.stop();
  return outcome;
}

}  // namespace tolvane::cli
