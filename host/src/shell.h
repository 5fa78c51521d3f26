// The platform shell: window, web view, scheme serving and event loop. One
// backend file per platform implements makeShell().
#pragma once

#include <memory>
#include <span>

#include "assets.h"
#include "identity.h"

namespace tolvane {

struct AppContext {
  Identity identity;
  WindowSettings window;
  std::span<const Asset> assets;
  std::span<const std::uint8_t> iconRgba16;
  std::span<const std::uint8_t> iconPng;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the main window and runs the event loop until it closes. Throws
  // std::runtime_error when the window or the web view can't be made.
  virtual void run(const AppContext& context) = 0;
};

std::unique_ptr<Shell> makeShell();

}  // namespace tolvane
