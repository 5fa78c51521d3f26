/*
 * Runs DropHandover against real files in a temporary folder, going through remember, takeAsJson
 * and openPath in the order the shell uses them. The cases cover single use, replacement by a
 * newer drop and input that can't be handed over.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drop_handover.h"

namespace tolvane {
namespace {

// A fresh folder for each test, removed with its contents when the test ends.
class TempDir {
 public:
  TempDir() {
    gchar* made = g_dir_make_tmp("tolvane-drop-XXXXXX", nullptr);
    path_ = made;
    g_free(made);
  }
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

// The token of a handed-over address: [{"name":...,"url":"/drop/<token>"}].
std::string urlOf(const std::string& json) {
  const auto at = json.find("\"url\":\"");
  if (at == std::string::npos) return {};
  // Skips the 7 characters of "url":" to reach the address, which ends at the next quote.
  const auto start = at + 7;
  return json.substr(start, json.find('"', start) - start);
}

TEST(DropHandover, HandsOverTheFirstFileOnceThroughItsOwnAddress) {
  TempDir dir;
  // The quotes in the name have to survive the trip through the URI and then come out escaped in
  // the JSON.
  const auto first = dir.file("loop \"a\".wav", "RIFF");
  const auto second = dir.file("b.wav", "other");
  DropHandover drop;
  drop.remember({uriOf(first), uriOf(second)});
  const std::string json = drop.takeAsJson();
  EXPECT_EQ(json.rfind(R"([{"name":"loop \"a\".wav","url":"/drop/)", 0), 0u) << json;
  const std::string url = urlOf(json);
  // More than 22 characters: the 6 of "/drop/" plus over 16 of token. A UUID string has 36, which
  // makes 42.
  ASSERT_GT(url.size(), std::string("/drop/").size() + 16);

  EXPECT_FALSE(drop.openPath("/drop/" + std::string(32, '0')));  // a guessed token
  EXPECT_FALSE(drop.openPath("/drop/"));
  // The whole rest of the path must equal the token, so a correct token with something after it
  // fails. None of these misses uses the token up, as the next call shows.
  EXPECT_FALSE(drop.openPath(url + "/../b.wav"));
  const auto opened = drop.openPath(url);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, first);
  EXPECT_FALSE(drop.openPath(url));   // once
  EXPECT_EQ(drop.takeAsJson(), "[]");  // one drop, one handover
}

TEST(DropHandover, ANewDropRetiresTheOldAddress) {
  TempDir dir;
  DropHandover drop;
  drop.remember({uriOf(dir.file("a.wav", "a"))});
  const std::string oldUrl = urlOf(drop.takeAsJson());
  drop.remember({uriOf(dir.file("b.wav", "b"))});
  const std::string newUrl = urlOf(drop.takeAsJson());
  EXPECT_NE(oldUrl, newUrl);
  EXPECT_FALSE(drop.openPath(oldUrl));
  EXPECT_TRUE(drop.openPath(newUrl));
}

TEST(DropHandover, SkipsNonLocalUrisAndReportsUnreadableFiles) {
  TempDir dir;
  DropHandover drop;
  drop.remember({"https://example.invalid/x.wav"});
  EXPECT_EQ(drop.takeAsJson(), "[]");
  drop.remember({uriOf(dir.path() + "/missing.wav")});
  EXPECT_EQ(drop.takeAsJson(), R"([{"name":"missing.wav","error":"Not a readable file"}])");
  // The folder exists and can be read, but it isn't a regular file.
  drop.remember({uriOf(dir.path())});
  EXPECT_EQ(drop.takeAsJson(), R"([{"name":")" + std::filesystem::path(dir.path()).filename().string() +
                                   R"(","error":"Not a readable file"}])");
}

TEST(JsonString, EscapesControlCharacters) {
  // The byte 0x01 has no short escape, so it takes the four-digit form.
  EXPECT_EQ(jsonString("a\\b\n\x01"), R"("a\\b\n\u0001")");
}

}  // namespace
}  // namespace tolvane
