// Files of the last drop on the web view, handed to the page once on request.
// The page can only ever receive what the user just dropped, never a path it
// names itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane {

class DropHandover {
 public:
  // Larger files are refused: their base64 text would not fit a page string.
  // The file chooser has no such limit, so the message points there.
  static constexpr std::size_t kMaxFileBytes = std::size_t{512} << 20;

  // The URI list of a drop that ended on the view; replaces any earlier one.
  void remember(std::vector<std::string> uris) { uris_ = std::move(uris); }

  // The first dropped local file as a JSON array for the page:
  // [{"name": ..., "data": base64}] or [{"name": ..., "error": ...}], or []
  // when nothing (usable) was dropped. Forgets the drop.
  std::string takeAsJson();

 private:
  std::vector<std::string> uris_;
};

// JSON string literal with quotes, for any UTF-8 text.
std::string jsonString(const std::string& text);

}  // namespace tolvane
