#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli {

// The argument that names standard input.
inline constexpr std::string_view kStandardInput = "-";

// One thing to analyse: a file, standard input's bytes, or an argument that cannot be
// analysed and why.
struct Input {
  std::filesystem::path path;
  std::string error;  // empty when there is something to analyse
  // Standard input, read whole: a pipe can be read only once and not sought in, which most
  // decoders need.
  std::optional<std::vector<unsigned char>> bytes;
};

// Turns the command line's paths into files in order. A directory is walked (in name order)
// only when `recursive`, and then only for audio files by extension, skipping hidden entries
// such as the "._name.wav" companions archives and other systems leave beside real files.
// Files named on the command line are always tried, whatever their extension, but only
// regular files: opening a FIFO or a device would block or never end. "-" reads standard
// input (once; a second "-" has nothing left to read).
std::vector<Input> expandInputs(const std::vector<std::string>& arguments, bool recursive);

// The reason a file cannot be read, worded the same whatever the system call that met it
// ("cannot read: permission denied").
std::string unreadableReason(std::error_code error);

}  // namespace tolvane::cli
