// The application's identity and window settings: constants of the build.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

struct Identity {
  std::string_view productName;
  std::string_view version;
  std::string_view packageName;
  std::string_view description;
  std::string_view applicationId;
};

inline constexpr Identity kIdentity{
    .productName = "Tolvane Calculator",
    .version = "1.3.0",
    .packageName = "tolvane-calculator",
    .description = "Tolvane Calculator — offline music calculator",
    .applicationId = "app.tolvane.calculator",
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowSettings {
  std::string_view title;
  int width;
  int height;
  int minWidth;
  int minHeight;
  Rgba background;  // shown until the document paints; the document's base colour
};

inline constexpr WindowSettings kMainWindow{
    .title = kIdentity.productName,
    .width = 1200,
    .height = 800,
    .minWidth = 880,
    .minHeight = 560,
    .background = {0xf2, 0xeb, 0xdb, 0xff},
};

// The document's address must never change between runs or versions: the web
// view keeps local storage (the saved state) per origin.
inline constexpr std::string_view kScheme = "tolvane";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kStartUri = "tolvane://app/";
inline constexpr std::string_view kDocumentPath = "/index.html";

}  // namespace tolvane
