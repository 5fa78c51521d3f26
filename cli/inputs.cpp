#include "inputs.h"

#include <algorithm>
#include <array>
#include <cctype>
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
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) !=
         kAudioExtensions.end();
}

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

void walkDirectory(const fs::path& directory, std::vector<Input>& inputs) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) {
    inputs.push_back({directory, "cannot read the folder: " + error.message()});
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    if (isHidden(entry)) continue;
    // Symbolic links to folders are not followed, so a link cannot send the walk in a circle.
    if (fs::is_directory(fs::symlink_status(entry, error))) {
      walkDirectory(entry, inputs);
    } else if (fs::is_regular_file(entry, error) && isAudioName(entry)) {
      inputs.push_back({entry, {}});
    }
  }
}

}  // namespace

std::vector<Input> expandInputs(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<Input> inputs;
  for (const std::string& argument : arguments) {
    const fs::path path(argument);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      inputs.push_back({path, "cannot open: " + error.message()});
    } else if (!fs::exists(status)) {
      inputs.push_back({path, "no such file"});
    } else if (fs::is_directory(status)) {
      if (recursive) {
        walkDirectory(path, inputs);
      } else {
        inputs.push_back({path, "is a folder (use -r to analyse the audio files in it)"});
      }
    } else {
      inputs.push_back({path, {}});
    }
  }
  return inputs;
}

}  // namespace tolvane::cli
