#pragma once

#include <cstdint>
#include <optional>

namespace tamberol::launcher {

// Physical pixels throughout.
struct WorkArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;  // the monitor's scale factor
};

struct WindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowPosition {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// What to change so that the hidden main window fits its monitor's work area.
struct WindowFit {
  WindowSize min_size;                    // always set
  std::optional<WindowSize> size;         // only when the window is larger than the work area
  std::optional<WindowPosition> position; // only when the window is not wholly inside the work area
  bool operator==(const WindowFit&) const = default;
};

inline constexpr uint32_t kMinWindowWidth = 960;
inline constexpr uint32_t kMinWindowHeight = 720;

// Nothing for a maximised window. Otherwise: the minimum size (960 x 720 times the scale, each truncated and
// capped to the work area), the window shrunk to the work area when larger, and centred in it when it is
// not wholly inside with that size.
std::optional<WindowFit> fit_window(const WorkArea& area, WindowSize outer, WindowPosition at, bool maximized);

}  // namespace tamberol::launcher
