/*
 * Carries the launcher's calls over to the GTK main thread and hands folders and web addresses to
 * the desktop's default applications. Window calls pass through with_window, which looks the
 * window up only when the queued work runs. Facts go the other way: update_facts stores them and
 * main_window copies them out, both under facts_mutex_, so a reader on another thread never
 * touches GTK. Taskbar progress and the open calls run on the caller's thread.
 */
#include "app/shell/gtk/desktop_shell.h"

#include <fmt/format.h>

#include "app/shell/gtk/main_thread.h"
#include "app/shell/gtk/taskbar.h"

namespace tamberol::launcher::shell {
namespace {

ShellResult launch_default(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string reason = error != nullptr ? error->message : "no application opens it";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(reason);
}

}  // namespace

DesktopShell::DesktopShell(GtkApplication* app, GDBusConnection* bus, std::shared_ptr<int> exit_code,
                           std::shared_ptr<ReadyWord> ready)
    : app_(GTK_APPLICATION(g_object_ref(app))),
      bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      exit_code_(std::move(exit_code)),
      ready_(std::move(ready)) {}

DesktopShell::~DesktopShell() {
  // The launcher may drop its last reference on any thread.
  GtkApplication* app = app_;
  GDBusConnection* bus = bus_;
  // Both pointers travel as copies because the queued work may run after this object is gone, when
  // its members can no longer be read.
  run_on_main([app, bus] {
    g_object_unref(app);
    if (bus != nullptr) g_object_unref(bus);
  });
}

void DesktopShell::attach(std::weak_ptr<MainWindow> window) { window_ = std::move(window); }

void DesktopShell::update_facts(std::optional<WindowFacts> facts) {
  std::lock_guard lock(facts_mutex_);
  facts_ = facts;
}

template <typename F>
void DesktopShell::with_window(F fn) {
  // The shell outlives every call queued here: the launcher holds it until the process ends.
  run_on_main([this, fn = std::move(fn)]() mutable {
    // A window that is gone by now drops the call without a word, so emit's empty result does not
    // prove that the page got the event.
    if (auto window = window_.lock()) fn(*window);
  });
}

ShellResult DesktopShell::emit(std::string_view event, std::string payload_json) {
  with_window([event = std::string(event), payload = std::move(payload_json)](MainWindow& w) { w.emit(event, payload); });
  return {};
}

std::optional<WindowFacts> DesktopShell::main_window() {
  std::lock_guard lock(facts_mutex_);
  return facts_;
}

void DesktopShell::show_main_window() {
  with_window([ready = ready_](MainWindow& w) {
    w.show();
    ready->say();
  });
}

void DesktopShell::request_attention() {
  with_window([](MainWindow& w) { w.request_attention(); });
}

ShellResult DesktopShell::set_taskbar_progress(TaskbarState state, uint64_t percent) {
  return send_taskbar_progress(bus_, state, percent);
}

ShellResult DesktopShell::open_folder(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  // A folder only: the file manager shows it; a file would be run by its handler.
  const bool is_folder = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY;
  char* uri = g_file_get_uri(file);
  ShellResult result = is_folder ? launch_default(uri) : std::unexpected(fmt::format("{} is no folder", folder.string()));
  g_free(uri);
  g_object_unref(file);
  return result;
}

ShellResult DesktopShell::open_uri(std::string_view uri) {
  if (!uri.starts_with("https://")) return std::unexpected("only https addresses are opened");
  return launch_default(std::string(uri).c_str());
}

void DesktopShell::exit(int code) {
  // The code is stored before the quit, so it is in place when the loop ends and the program's
  // exit code is read.
  run_on_main([this, code] {
    *exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
  });
}

}  // namespace tamberol::launcher::shell
