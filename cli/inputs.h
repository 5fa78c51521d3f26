#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::cli {

// One thing to analyse: a file, or an argument that cannot be analysed and why.
struct Input {
  std::filesystem::path path;
  std::string error;  // empty when the path is a file to analyse
};

// Turns the command line's paths into files in order. A directory is walked (in name order)
// only when `recursive`, and then only for audio files by extension, skipping hidden entries
// such as the "._name.wav" companions archives and other systems leave beside real files.
// Files named on the command line are always tried, whatever their extension.
std::vector<Input> expandInputs(const std::vector<std::string>& arguments, bool recursive);

}  // namespace tolvane::cli
