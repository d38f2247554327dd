/*
 * Works out what must change for a window to fit its monitor's work area, as plain arithmetic that
 * touches no window. fit_window caps the size first and then judges the position with the capped
 * size.
 */
#include "app/launcher/window_fit.h"

#include <algorithm>
#include <cmath>

namespace tamberol::launcher {
namespace {

// logical x scale in whole physical pixels: limited to 0 to 2^32 - 1 (a negative or undefined product gives
// 0) and truncated toward zero.
uint32_t scaled(uint32_t logical, double scale) {
  const double product = static_cast<double>(logical) * scale;
  // Negated so that a NaN product, which fails every comparison, also ends here and never reaches
  // the cast, where it would be undefined.
  if (!(product > 0)) return 0;
  if (product >= 4'294'967'295.0) return UINT32_MAX;
  return static_cast<uint32_t>(product);
}

}  // namespace

std::optional<WindowFit> fit_window(const WorkArea& area, WindowSize outer, WindowPosition at, bool maximized) {
  if (maximized) return std::nullopt;
  WindowFit fit;
  fit.min_size = WindowSize{std::min(area.width, scaled(kMinWindowWidth, area.scale)),
                            std::min(area.height, scaled(kMinWindowHeight, area.scale))};
  const WindowSize size{std::min(outer.width, area.width), std::min(outer.height, area.height)};
  if (outer.width > area.width || outer.height > area.height) fit.size = size;
  // Widened to 64 bits: a negative origin added to an unsigned 32-bit width would wrap.
  const int64_t left = area.x;
  const int64_t top = area.y;
  const bool outside = at.y < top || at.x < left || at.x + size.width > left + area.width ||
                       at.y + size.height > top + area.height;
  if (outside) {
    // Both axes are centred even when one is out: width 1000 in an area 1920 wide at x 0 gives x
    // 460.
    fit.position = WindowPosition{left + (static_cast<int64_t>(area.width) - size.width) / 2,
                                  top + (static_cast<int64_t>(area.height) - size.height) / 2};
  }
  return fit;
}

}  // namespace tamberol::launcher
