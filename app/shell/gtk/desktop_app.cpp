// run_desktop: the GtkApplication around the launcher (single instance, the window, set-up, the loop).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "app/commands/dispatch.h"
#include "app/launcher/window_events.h"
#include "app/launcher/window_fit.h"
#include "app/config/application.h"
#include "app/shell/desktop.h"
#include "app/shell/gtk/desktop_shell.h"
#include "app/shell/gtk/glib_log.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/gtk/main_window.h"
#include "app/shell/gtk/tray.h"
#include "app/shell/handover/ready_word.h"
#include "app/shell/handover/running_program.h"
#include "app/shell/ipc/bridge_protocol.h"
#include "app/shell/page/embedded.h"
#include "app/shell/page/security_policy.h"
#include "core/log/log.h"

namespace tamberol::launcher::shell {
namespace {

namespace fs = std::filesystem;

// Where the tray host finds the icon: the hicolor tree installed beside the program, or the one the build
// puts next to it.
fs::path icon_theme_path() {
  const fs::path exe = running_program();
  if (exe.empty()) return {};
  std::error_code ec;
  for (const fs::path& candidate : {exe.parent_path() / "icons", exe.parent_path().parent_path() / "share" / "icons"}) {
    if (fs::exists(candidate / "hicolor", ec)) return candidate;
  }
  return {};
}

// WebKit reads these from the environment in any build and then serves the page, with a console that runs
// script in it, on a TCP port; the web process inherits them.
void remove_inspector_environment() {
  constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR";
  gchar** names = g_listenv();
  for (gchar** name = names; name && *name; ++name) {
    if (std::string_view(*name).starts_with(kPrefix)) {
      core::log::get("tamberol_launcher::shell")->warn("ignoring {} from the environment", *name);
      g_unsetenv(*name);
    }
  }
  g_strfreev(names);
}

class DesktopApp final : public Desktop {
 public:
  DesktopApp(GtkApplication* app, DesktopOptions options, SetupHook setup, std::shared_ptr<ReadyWord> ready)
      : app_(app), options_(std::move(options)), setup_(std::move(setup)), ready_(std::move(ready)) {
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
  }

  int exit_code() const { return failed_ ? 1 : *exit_code_; }

  std::shared_ptr<Shell> shell() override { return shell_; }

  ShellResult build_tray(const std::shared_ptr<Launcher>& launcher) override {
    std::weak_ptr<Launcher> weak = launcher;
    Tray::Handlers handlers;
    handlers.on_item = [this](std::string_view item) { on_tray_item(item); };
    handlers.on_presence = [weak](bool present) {
      if (auto l = weak.lock()) l->set_tray(present ? std::make_shared<TrayHandle>() : nullptr);
    };
    auto tray = Tray::build(g_application_get_dbus_connection(G_APPLICATION(app_)), std::move(handlers), icon_theme_path());
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    if (!tray_->present()) return std::unexpected("no StatusNotifier host on the session bus");
    launcher->set_tray(std::make_shared<TrayHandle>());
    return {};
  }

  void fit_main_window() override {
    auto g = window_->geometry();
    if (!g) return;
    auto clamp32 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
    WorkArea area{static_cast<int32_t>(g->area_x), static_cast<int32_t>(g->area_y), clamp32(g->area_width),
                  clamp32(g->area_height), g->scale};
    auto fit = fit_window(area, WindowSize{clamp32(g->width), clamp32(g->height)}, WindowPosition{g->x, g->y},
                          window_->maximized());
    if (!fit) return;
    window_->set_min_size(fit->min_size.width, fit->min_size.height);
    if (fit->size) window_->resize(fit->size->width, fit->size->height);
    if (fit->position) window_->move(fit->position->x, fit->position->y);
  }

 private:
  void startup() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    shell_ = std::make_shared<DesktopShell>(app_, bus, exit_code_, ready_);

    MainWindowOptions window;
    window.automation = options_.automation;
    window.accelerated_compositing = options_.accelerated_compositing;
    window.content_security_policy = content_security_policy(options_.file_host, page_files().script_hashes);
    window.state_file = window_state_file(g_get_user_config_dir());
    window.on_facts = [this](const WindowFacts& facts) { shell_->update_facts(facts); };
    window.on_close_request = [this] { return close_choice(); };
    window.on_focus_gained = [this] {
      if (launcher_) on_focus_changed(*launcher_, true);
    };
    window.on_app_call = [this](std::string cmd, std::string args, std::shared_ptr<PageReply> reply) {
      dispatch(cmd, args, std::move(reply));
    };
    window.on_automation_close = [this] { g_application_quit(G_APPLICATION(app_)); };
    window_ = std::make_shared<MainWindow>(app_, std::move(window));
    shell_->attach(window_);
    // The web process starts while set-up runs.
    window_->load_page();

    auto launcher = setup_(*this);
    if (!launcher) {
      const std::string text = core::error_text(launcher.error());
      core::log::get("tamberol_launcher")->error("Tamberol failed to start: {}", text);
      std::fprintf(stderr, "Tamberol failed to start: %s\n", text.c_str());
      std::fflush(stderr);
      failed_ = true;
      shell_->update_facts(std::nullopt);
      window_->destroy();
      g_application_quit(G_APPLICATION(app_));
      return;
    }
    launcher_ = std::move(*launcher);
  }

  void activate() {
    if (failed_) return;
    // The first activation is this process's own start; every later one is a second start of the launcher.
    if (!std::exchange(activated_, true)) return;
    if (launcher_) on_second_instance(*launcher_);
  }

  // Before set-up has made the launcher nothing runs that a close could interrupt.
  CloseChoice close_choice() { return launcher_ ? on_close_requested(*launcher_) : CloseChoice::allow; }

  void on_tray_item(std::string_view item) {
    if (launcher_) on_tray_menu_item(launcher_, item);
  }

  void dispatch(const std::string& cmd, const std::string& args, std::shared_ptr<PageReply> reply) {
    if (!launcher_) {
      reply->send(refusal_envelope("the launcher is not ready"));
      return;
    }
    bool taken = invoke_handler(launcher_, cmd, args, [reply](Answer answer) {
      run_on_main([reply, text = reply_envelope(answer)] { reply->send(text); });
    });
    if (!taken) reply->send(refusal_envelope(fmt::format("unknown command {}", cmd)));
  }

  static void on_startup(GApplication*, gpointer self) { static_cast<DesktopApp*>(self)->startup(); }
  static void on_activate(GApplication*, gpointer self) { static_cast<DesktopApp*>(self)->activate(); }
  // Every way out (Quit, closing the window, a launcher update) ends here: the window's place is saved once.
  static void on_shutdown(GApplication*, gpointer self) {
    auto* app = static_cast<DesktopApp*>(self);
    if (app->window_) app->window_->save_state();
  }

  GtkApplication* app_;
  DesktopOptions options_;
  SetupHook setup_;
  std::shared_ptr<ReadyWord> ready_;
  std::shared_ptr<int> exit_code_ = std::make_shared<int>(0);
  std::shared_ptr<DesktopShell> shell_;
  std::shared_ptr<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::shared_ptr<Launcher> launcher_;
  bool activated_ = false;
  bool failed_ = false;
};

// How long a running launcher may take to answer that it shows its window.
constexpr int kHandOverTimeoutMs = 20'000;

// GApplication's object path for an application id: "/" and the id, its dots as slashes and its dashes
// as underscores.
std::string object_path_of(std::string_view id) {
  std::string path = "/";
  for (const char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// This process is a second start while an installer waits for its word: the launcher that runs is asked
// to show its window, and the installer is told once it has answered. GApplication's own activation of a
// running instance sends the request without waiting for it, so the installer could not tell a launcher
// that handed over from one that ended. Without an answer nothing is said and the exit code is 1.
int hand_over_to_running_launcher(GApplication* app, ReadyWord& ready) {
  auto log = core::log::get("tamberol_launcher::shell");
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* id = g_application_get_application_id(app);
  if (bus == nullptr || id == nullptr) {
    log->warn("another launcher runs, but there is no session bus to reach it on");
    return 1;
  }
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, id, object_path_of(id).c_str(), "org.gtk.Application", "Activate",
                                                 g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 kHandOverTimeoutMs, nullptr, &error);
  if (answer == nullptr) {
    log->warn("another launcher runs, but it did not answer: {}", error ? error->message : "no reason given");
    g_clear_error(&error);
    return 1;
  }
  g_variant_unref(answer);
  log->info("another launcher runs: it shows its window, and this one ends");
  ready.say_handed_over();
  return 0;
}

// A display GTK can open is named in the environment: X11's, Wayland's, or a back end chosen by hand.
bool has_display_in_environment() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) {
    const char* value = g_getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int run_desktop(const DesktopOptions& options, SetupHook setup) {
  mark_main_thread();
  // Before anything of WebKit or GLib starts a thread that could read the environment.
  if (!options.inspector_environment) remove_inspector_environment();
  auto ready = ReadyWord::take_from_environment();
  const std::string id(config::kIdentifier);
  g_set_prgname(id.c_str());
  route_glib_messages();
  // GTK would otherwise end the process on its own, with a warning that names no program and an empty
  // display name. Only the environment is looked at: initialising GTK before the application would open
  // the accessibility bus's connection first, ahead of the application's own on the session bus.
  if (!has_display_in_environment()) {
    const std::string text = "cannot open the display (DISPLAY is not set)";
    core::log::get("tamberol_launcher")->error("Tamberol failed to start: {}", text);
    std::fprintf(stderr, "Tamberol failed to start: %s\n", text.c_str());
    return 1;
  }
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Never destroyed: the launcher and its window live until the process ends, which the caller does at
  // once without waiting for the launcher's threads.
  auto* desktop = new DesktopApp(app, options, std::move(setup), ready);
  // Registered before the run only when an installer listens: a second start must then be told apart (the
  // run would register the same way, and a failure there is reported by it).
  if (ready->has_channel() && g_application_register(G_APPLICATION(app), nullptr, nullptr) &&
      g_application_get_is_remote(G_APPLICATION(app))) {
    return hand_over_to_running_launcher(G_APPLICATION(app), *ready);
  }
  // The program's own switches are not the application's to read.
  char* argv[] = {const_cast<char*>(id.c_str()), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  return status != 0 ? status : desktop->exit_code();
}

}  // namespace tamberol::launcher::shell
