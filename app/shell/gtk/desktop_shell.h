#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

#include "app/launcher/shell.h"
#include "app/shell/gtk/main_window.h"
#include "app/shell/handover/ready_word.h"

namespace tamberol::launcher::shell {

// The launcher's Shell on GTK: every window call is carried over to the main thread; the window's facts
// are kept here as the main thread last saw them, so asking never waits for it.
class DesktopShell final : public Shell {
 public:
  // exit_code: where exit() leaves its code for the program's end.
  // ready: said once the main window is first shown.
  DesktopShell(GtkApplication* app, GDBusConnection* bus, std::shared_ptr<int> exit_code, std::shared_ptr<ReadyWord> ready);
  ~DesktopShell() override;

  // Main thread: the window (or none once it is gone).
  void attach(std::weak_ptr<MainWindow> window);
  void update_facts(std::optional<WindowFacts> facts);

  ShellResult emit(std::string_view event, std::string payload_json) override;
  std::optional<WindowFacts> main_window() override;
  void show_main_window() override;
  void request_attention() override;
  ShellResult set_taskbar_progress(TaskbarState state, uint64_t percent) override;
  ShellResult open_folder(const std::filesystem::path& folder) override;
  ShellResult open_uri(std::string_view uri) override;
  void exit(int code) override;

 private:
  template <typename F>
  void with_window(F fn);

  GtkApplication* app_;
  GDBusConnection* bus_;
  std::shared_ptr<int> exit_code_;
  std::shared_ptr<ReadyWord> ready_;
  std::weak_ptr<MainWindow> window_;  // main thread only
  std::mutex facts_mutex_;
  std::optional<WindowFacts> facts_;
};

}  // namespace tamberol::launcher::shell
