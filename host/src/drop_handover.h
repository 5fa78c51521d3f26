// Files of the last drop on the web view, handed to the page on request.
// This web view hides dropped files from the page; the page asks for them and
// gets an address under the app's own scheme from which it can read exactly
// the file the user just dropped, once, and never a path it names itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class DropHandover {
 public:
  static constexpr std::string_view kPathPrefix = "/drop/";

  // The URI list of a drop that ended on the view; replaces any earlier one.
  void remember(std::vector<std::string> uris) { uris_ = std::move(uris); }

  // The first dropped local file as a JSON array for the page:
  // [{"name": ..., "url": "/drop/<token>"}] or [{"name": ..., "error": ...}],
  // or [] when nothing usable was dropped. Forgets the drop.
  std::string takeAsJson();

  // The file behind a request path handed out by takeAsJson, once; nullopt for
  // any other path, an unknown or already used token.
  std::optional<std::string> openPath(std::string_view requestPath);

 private:
  std::vector<std::string> uris_;
  std::string token_;
  std::string path_;
};

// JSON string literal with quotes, for any UTF-8 text.
std::string jsonString(const std::string& text);

}  // namespace tolvane
