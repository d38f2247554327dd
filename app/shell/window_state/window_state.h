#pragma once

#include <filesystem>
#include <optional>

#include "core/errors/error.h"

namespace tamberol::launcher::shell {

// The saved aspects of the main window (logical pixels). Visibility is never saved: the window always
// starts hidden.
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

// "{config_home}/com.tamberolvx.launcher/.window-state.json"
std::filesystem::path window_state_file(const std::filesystem::path& config_home);

// The saved state, or none when there is no file or it cannot be used (the latter with a warning).
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
// Creates the folder when needed and replaces the file atomically.
core::Status save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace tamberol::launcher::shell
