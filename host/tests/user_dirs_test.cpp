/*
 * Checks the rules for repairing a bad HOME, for disregarding XDG values, and for proving a data
 * folder usable, the last against real folders in a temporary tree.
 */
#include "user_dirs.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane {
namespace {

TEST(HomeReplacement, OnlyAnEmptyOrRelativeHomeIsReplaced) {
  const struct {
    const char* home;
    const char* systemHome;
    // nullopt means HOME stays as it is, which also covers a bad HOME with no system home to use.
    std::optional<std::string> replacement;
  } cases[] = {
      {"/home/ada", "/home/ada", std::nullopt},
      {"/tmp/elsewhere", "/home/ada", std::nullopt},  // a deliberate HOME is the user's choice
      {nullptr, "/home/ada", std::nullopt},           // unset: the libraries ask the database
      {"", "/home/ada", "/home/ada"},
      {"relative/dir", "/home/ada", "/home/ada"},
      {".", "/root", "/root"},
      {"", "", std::nullopt},  // nothing better to offer
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows fail at this same line, so the message identifies the row.
    EXPECT_EQ(homeReplacement(c.home, c.systemHome), c.replacement)
        << (c.home ? c.home : "(unset)") << " / " << (c.systemHome ? c.systemHome : "(none)");
  }
}

TEST(IgnoredXdgDir, RelativeAndEmptyValuesAreIgnored) {
  // Null stands for an unset variable, which leaves no value to ignore.
  EXPECT_FALSE(isIgnoredXdgDir(nullptr));
  EXPECT_FALSE(isIgnoredXdgDir("/home/ada/.local/share"));
  EXPECT_TRUE(isIgnoredXdgDir(""));
  EXPECT_TRUE(isIgnoredXdgDir("data"));
}

TEST(FolderProblem, MakesTheFolderAndNamesWhatStopsIt) {
  gchar* made = g_dir_make_tmp("tolvane-dirs-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  // The path copies the string, so freeing the GLib buffer next is fine.
  const std::filesystem::path root = made;
  g_free(made);

  // Neither level exists yet, so parents must be created too.
  const std::filesystem::path fresh = root / "a" / "b";
  EXPECT_EQ(folderProblem(fresh.string()), "");
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_TRUE(std::filesystem::is_empty(fresh)) << "the write test leaves nothing behind";

  // The temporary stream closes at the semicolon, before the checks below.
  std::ofstream(root / "file") << "in the way";
  EXPECT_EQ(folderProblem((root / "file" / "data").string()), "Not a directory");
  EXPECT_NE(folderProblem((root / "file").string()), "");
  EXPECT_EQ(folderProblem("relative/data"), "no home folder to keep it in");

  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tolvane
