#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamberol::launcher {

// What the taskbar button of the main window shows.
enum class TaskbarState : uint8_t { off = 0, normal = 1, error = 2 };

// What the launcher may ask of the main window at one moment.
struct WindowFacts {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool maximized = false;
};

// A failure of the desktop, as the desktop words it.
using ShellResult = std::expected<void, std::string>;

// The desktop around the launcher: its one window "main" with the page in it, the taskbar, the opener and
// the process's end. Every call may come from any thread; the desktop carries it over to its own thread and
// never calls back into the launcher while it does.
class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers an event to the page; payload_json is the payload's JSON text.
  virtual ShellResult emit(std::string_view event, std::string payload_json) = 0;

  // The main window's facts, or none when there is no main window (yet).
  virtual std::optional<WindowFacts> main_window() = 0;
  // Un-minimises, shows and focuses the main window; each step is tried even when one before failed.
  virtual void show_main_window() = 0;
  // Asks the desktop to draw the user's attention to the main window (the informational kind).
  virtual void request_attention() = 0;
  // percent is at most 100; it means nothing for the off state.
  virtual ShellResult set_taskbar_progress(TaskbarState state, uint64_t percent) = 0;

  // Opens a folder in the file manager (never runs a file).
  virtual ShellResult open_folder(const std::filesystem::path& folder) = 0;
  // Opens one normalised https address in the browser (never a command line).
  virtual ShellResult open_uri(std::string_view uri) = 0;

  // Ends the application with this exit code, without waiting for running jobs or games.
  virtual void exit(int code) = 0;
};

}  // namespace tamberol::launcher
