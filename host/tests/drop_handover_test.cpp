#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drop_handover.h"

namespace tolvane {
namespace {

class TempDir {
 public:
  TempDir() : path_(g_dir_make_tmp("tolvane-drop-XXXXXX", nullptr)) {}
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string uriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

TEST(DropHandover, HandsOverTheFirstFileOnceAsBase64) {
  TempDir dir;
  const auto first = dir.file("loop \"a\".wav", "RIFF");
  const auto second = dir.file("b.wav", "other");
  DropHandover drop;
  drop.remember({uriOf(first), uriOf(second)});
  EXPECT_EQ(drop.takeAsJson(), R"([{"name":"loop \"a\".wav","data":"UklGRg=="}])");
  EXPECT_EQ(drop.takeAsJson(), "[]");  // one drop, one handover
}

TEST(DropHandover, SkipsNonLocalUrisAndReportsUnreadableFiles) {
  TempDir dir;
  DropHandover drop;
  drop.remember({"https://example.invalid/x.wav"});
  EXPECT_EQ(drop.takeAsJson(), "[]");
  drop.remember({uriOf(dir.path() + "/missing.wav")});
  EXPECT_EQ(drop.takeAsJson(), R"([{"name":"missing.wav","error":"Not a readable file"}])");
  drop.remember({uriOf(dir.path())});
  EXPECT_NE(drop.takeAsJson().find("\"error\""), std::string::npos);

  // A sparse file: its size is past the limit without using the disk.
  const auto huge = dir.file("hour.wav", "");
  std::filesystem::resize_file(huge, DropHandover::kMaxFileBytes + 1);
  drop.remember({uriOf(huge)});
  EXPECT_NE(drop.takeAsJson().find("pick it instead"), std::string::npos);
}

TEST(JsonString, EscapesControlCharacters) {
  EXPECT_EQ(jsonString("a\\b\n\x01"), R"("a\\b\n\u0001")");
}

}  // namespace
}  // namespace tolvane
