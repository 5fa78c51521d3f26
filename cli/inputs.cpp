/*
 * Turns command-line arguments into a list of inputs in the order given, storing a failure as text
 * in its entry instead of ending the run. An argument naming a path is looked up first; a folder
 * is then replaced by what a sorted, depth-first walk finds when recursion is on. Regular files
 * are opened and closed once as a test, so an unreadable one carries its reason before decoding
 * begins. Standard input is drained into memory here, and a flag held by the expanding loop allows
 * that once per call.
 */
#include "inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

// Extensions taken from walked directories: the formats libsndfile decodes that hold music.
constexpr std::array<std::string_view, 11> kAudioExtensions = {
    ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".w64"};

bool isAudioName(const fs::path& path) {
  std::string extension = path.extension().string();
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold. "Loop.WAV" gives ".WAV", then ".wav", and matches.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) !=
         kAudioExtensions.end();
}

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

// Opening a file is the only sure test of reading it (permission bits do not tell about
// access lists, read-only mounts or root); the decoder opens it again later.
std::error_code openError(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since its type was
  // checked.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {errno, std::generic_category()};
  close(fd);
  return {};
}

void walkDirectory(const fs::path& directory, std::vector<Input>& inputs) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  // A listing that breaks off halfway yields one failed entry for the folder; the names gathered
  // so far are dropped.
  if (error) {
    inputs.push_back({directory, unreadableReason(error), {}});
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    if (isHidden(entry)) continue;
    // Symbolic links to folders are not followed, so a link cannot send the walk in a circle.
    if (fs::is_directory(fs::symlink_status(entry, error))) {
      walkDirectory(entry, inputs);
    } else if (fs::is_regular_file(entry, error) && isAudioName(entry)) {
      // The regular-file test follows links, so a link to an audio file is taken; an entry that
      // vanished since the listing fails both tests and is skipped silently.
      const std::error_code openFailed = openError(entry);
      inputs.push_back({entry, openFailed ? unreadableReason(openFailed) : std::string(), {}});
    }
  }
}

// What kind of thing a path names that is neither a file nor a folder.
std::string_view kindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    default: return "of an unknown kind";
  }
}

Input standardInput(bool& alreadyRead) {
  Input input{fs::path(kStandardInput), {}, {}};
  if (alreadyRead) {
    input.error = "standard input was already read for an earlier \"-\"";
    return input;
  }
  // Set before reading, so a first read that fails also uses up standard input.
  alreadyRead = true;
  std::vector<unsigned char> bytes;
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      input.error = unreadableReason({errno, std::generic_category()});
      return input;
    }
  }
  // Empty input still sets the optional, which is how analyseFile tells standard input from a
  // path.
  input.bytes = std::move(bytes);
  return input;
}

}  // namespace

std::string unreadableReason(std::error_code error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return "cannot read: permission denied";
  }
  if (error == std::errc::no_such_file_or_directory) return "no such file";
  std::string message = error.message();
  if (!message.empty()) message.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(message.front())));
  return "cannot read: " + message;
}

std::vector<Input> expandInputs(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<Input> inputs;
  bool standardInputRead = false;
  for (const std::string& argument : arguments) {
    if (argument == kStandardInput) {
      inputs.push_back(standardInput(standardInputRead));
      continue;
    }
    const fs::path path(argument);
    std::error_code error;
    // status follows links, so a link to a folder is walked when named as an argument, unlike one
    // met during the walk.
    const fs::file_status status = fs::status(path, error);
    if (error) {
      inputs.push_back({path, unreadableReason(error), {}});
    } else if (fs::is_directory(status)) {
      if (recursive) {
        walkDirectory(path, inputs);
      } else {
        inputs.push_back({path, "is a folder (use -r to analyse the audio files in it)", {}});
      }
    } else if (!fs::is_regular_file(status)) {
      inputs.push_back({path, "not a regular file (" + std::string(kindOf(status.type())) + ")", {}});
    } else if (const std::error_code openFailed = openError(path)) {
      inputs.push_back({path, unreadableReason(openFailed), {}});
    } else {
      inputs.push_back({path, {}, {}});
    }
  }
  return inputs;
}

}  // namespace tolvane::cli
