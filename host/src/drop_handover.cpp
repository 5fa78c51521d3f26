/*
 * Keeps the last drop's URIs and turns the first local one into JSON for the page, with a random
 * token standing in for the real path. takeAsJson empties the list and stores token and path
 * together; openPath gives the path back only for that exact token, then forgets it.
 */
#include "drop_handover.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace tolvane {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up don't turn negative where char
  // is signed and land in the control character branch.
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

std::string entryWithError(const std::string& name, const char* error) {
  return "[{\"name\":" + jsonString(name) + ",\"error\":" + jsonString(error) + "}]";
}

}  // namespace

std::string DropHandover::takeAsJson() {
  const std::vector<std::string> uris = std::exchange(uris_, {});
  // An earlier address dies here, even when the new list is empty or unusable, because openPath
  // refuses everything while token_ is empty.
  token_.clear();
  path_.clear();
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;  // not a local file
    gchar* base = g_path_get_basename(path);
    gchar* display = g_filename_display_name(base);
    const std::string name = display;
    g_free(display);
    g_free(base);

    GStatBuf st;
    const bool readable = g_stat(path, &st) == 0 && S_ISREG(st.st_mode) && g_access(path, R_OK) == 0;
    std::string json;
    if (!readable) {
      json = entryWithError(name, "Not a readable file");
    } else {
      gchar* token = g_uuid_string_random();
      token_ = token;
      g_free(token);
      path_ = path;
      json = "[{\"name\":" + jsonString(name) + ",\"url\":" +
             jsonString(std::string(kPathPrefix) + token_) + "}]";
    }
    g_free(path);
    return json;
  }
  return "[]";
}

std::optional<std::string> DropHandover::openPath(std::string_view requestPath) {
  if (token_.empty() || !requestPath.starts_with(kPathPrefix) ||
      requestPath.substr(kPathPrefix.size()) != token_) {
    return std::nullopt;
  }
  token_.clear();
  return std::exchange(path_, {});
}

}  // namespace tolvane
