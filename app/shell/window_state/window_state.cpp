/*
 * Reads and writes the main window's size, place and flags as a small JSON file. Loading is strict
 * about the size, without which the whole state is dropped, and lenient about the rest: an
 * incomplete place or a flag that is not true loses just that part. Saving writes the same keys,
 * with x and y only as a pair.
 */
#include "app/shell/window_state/window_state.h"

#include <nlohmann/json.hpp>

#include "app/config/application.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/log/log.h"

namespace tamberol::launcher::shell {
namespace {

// Larger than any screen, small enough that no sum of two overflows.
constexpr int kLimit = 1 << 20;

// The range is checked on 64 bits before the cast, so 99999999999 gives none instead of a wrapped
// int.
std::optional<int> read_int(const nlohmann::json& doc, const char* key, int min) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<int64_t>();
  if (v < min || v > kLimit) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::filesystem::path window_state_file(const std::filesystem::path& config_home) {
  return config_home / config::kIdentifier / config::kWindowStateFileName;
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  // No warning here: a file that cannot be read counts like one not yet saved.
  if (!text) return std::nullopt;
  auto log = core::log::get("tamberol_launcher::shell");
  // With exceptions off, broken text parses to a discarded value, which is no object and so meets
  // the warning below.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) {
    log->warn("window state {} is not a JSON object; the window starts with its defaults", file.string());
    return std::nullopt;
  }
  auto width = read_int(doc, "width", 1);
  auto height = read_int(doc, "height", 1);
  if (!width || !height) {
    log->warn("window state {} has no usable size; the window starts with its defaults", file.string());
    return std::nullopt;
  }
  WindowState state{*width, *height, read_int(doc, "x", -kLimit), read_int(doc, "y", -kLimit)};
  if (!state.x || !state.y) state.x = state.y = std::nullopt;
  // Comparing with true makes "yes" or 1 count as off; converting "yes" to bool would throw.
  state.maximized = doc.contains("maximized") && doc["maximized"] == true;
  state.fullscreen = doc.contains("fullscreen") && doc["fullscreen"] == true;
  return state;
}

core::Status save_window_state(const std::filesystem::path& file, const WindowState& state) {
  if (auto made = core::ensure_dir(file.parent_path()); !made) return made;
  nlohmann::ordered_json doc = {{"width", state.width}, {"height", state.height}};
  if (state.x && state.y) {
    doc["x"] = *state.x;
    doc["y"] = *state.y;
  }
  doc["maximized"] = state.maximized;
  doc["fullscreen"] = state.fullscreen;
  return core::atomic_write(file, doc.dump(2));
}

}  // namespace tamberol::launcher::shell
