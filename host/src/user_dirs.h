// Where the web view keeps the saved state and its cache, and whether it can.
#pragma once

#include <optional>
#include <string>

namespace tolvane {

// The value HOME must take before any library reads it, or nullopt to leave it as it is.
// An empty or relative HOME would put every folder made from it (the saved state, the
// cache, the toolkit's own) inside whatever folder the app was started from; the
// account's home folder from the user database (`systemHome`) replaces it then.
std::optional<std::string> homeReplacement(const char* home, const char* systemHome);

// True for a value of an XDG base-directory variable that must be ignored: relative paths
// are invalid there, and an empty value means "unset".
bool isIgnoredXdgDir(const char* value);

// Creates `dir` (and its parents) if needed and checks that a file can be made in it.
// Returns why it cannot be used, or an empty text when it can.
std::string folderProblem(const std::string& dir);

}  // namespace tolvane
