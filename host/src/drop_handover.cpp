#include "drop_handover.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace tolvane {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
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
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;  // not a local file
    gchar* base = g_path_get_basename(path);
    gchar* display = g_filename_display_name(base);
    const std::string name = display;
    g_free(display);
    g_free(base);

    std::string json;
    GStatBuf st;
    if (g_stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      json = entryWithError(name, "Not a readable file");
    } else if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
      json = entryWithError(name, "File is too large to drop here: click the drop zone and pick it instead");
    } else {
      gchar* contents = nullptr;
      gsize length = 0;
      if (g_file_get_contents(path, &contents, &length, nullptr)) {
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(contents), length);
        json = "[{\"name\":" + jsonString(name) + ",\"data\":\"" + encoded + "\"}]";
        g_free(encoded);
        g_free(contents);
      } else {
        json = entryWithError(name, "Not a readable file");
      }
    }
    g_free(path);
    return json;
  }
  return "[]";
}

}  // namespace tolvane
