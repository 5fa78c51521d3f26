/*
 * Checks the environment's folder settings and probes whether a folder can really be written, by
 * making and removing a file.
 */
#include "user_dirs.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "gobject_ptr.h"

namespace tolvane {
namespace {

bool isAbsolute(const char* path) { return path != nullptr && g_path_is_absolute(path); }

}  // namespace

std::optional<std::string> homeReplacement(const char* home, const char* systemHome) {
  // An unset HOME is left alone; an empty one isn't absolute, so it is replaced if the account's
  // folder is absolute.
  if (home == nullptr || isAbsolute(home) || !isAbsolute(systemHome)) return std::nullopt;
  return std::string(systemHome);
}

bool isIgnoredXdgDir(const char* value) { return value != nullptr && !isAbsolute(value); }

std::string folderProblem(const std::string& dir) {
  if (!g_path_is_absolute(dir.c_str())) return "no home folder to keep it in";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::strerror(errno);
  // Permission bits do not tell the whole story (read-only mounts, root): make a real file.
  GCharPtr probe(g_build_filename(dir.c_str(), ".write-test-XXXXXX", nullptr));
  // g_mkstemp writes the final name over the X's, so it needs a writable copy.
  std::string path = probe.get();
  const int fd = g_mkstemp(path.data());
  if (fd < 0) return std::strerror(errno);
  g_close(fd, nullptr);
  g_unlink(path.c_str());
  return {};
}

}  // namespace tolvane
