#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "app/launcher/shell.h"
#include "app/launcher/window_events.h"
#include "app/shell/gtk/page_view.h"
#include "app/shell/window_state/window_state.h"

namespace tamberol::launcher::shell {

struct MainWindowOptions {
  bool automation = false;
  bool accelerated_compositing = false;
  std::string content_security_policy;
  std::filesystem::path state_file;
  // What a close request does (asked on every request, also the page's close button).
  std::function<CloseChoice()> on_close_request;
  std::function<void()> on_focus_gained;
  // Every change of the window's facts.
  std::function<void(const WindowFacts&)> on_facts;
  // An application command from the page: its name, its argument object's JSON text and its answer slot.
  std::function<void(std::string cmd, std::string args_json, std::shared_ptr<PageReply> reply)> on_app_call;
  // WebDriver ended its session.
  std::function<void()> on_automation_close;
};

// The work area of the window's monitor and the window's outer frame, in physical pixels.
struct WindowGeometry {
  int64_t area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  double scale = 1.0;
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// The one window "main": undecorated with resize edges of its own, hidden until shown, the page inside.
// Main thread only.
class MainWindow {
 public:
  MainWindow(GtkApplication* app, MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  void load_page() { page_->load(); }

  void show();
  void hide();
  void minimize();
  void toggle_maximize();
  bool maximized() const;
  void request_attention();
  void emit(std::string_view event, const std::string& payload_json);

  // None when the window is maximized or its monitor is unknown.
  std::optional<WindowGeometry> geometry();
  void set_min_size(int64_t width, int64_t height);  // physical pixels
  void resize(int64_t width, int64_t height);        // physical pixels
  void move(int64_t x, int64_t y);                   // physical pixels

  // Writes the window state file now (also done a moment after each change).
  void save_state();
  // Closes the window for good, without asking.
  void destroy();

 private:
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
    bool held = false;
  };

  void build_edges(GtkOverlay* overlay);
  void handle_call(std::string message, std::shared_ptr<PageReply> reply);
  void begin_move();
  void restore_state();
  void schedule_save();
  void publish_facts();
  void emit_resized();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_map_change(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_view_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_save_timer(gpointer self);

  MainWindowOptions options_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<PageView> page_;
  std::vector<GtkWidget*> edges_;
  Press press_;
  GdkWindowState state_ = GdkWindowState(0);
  bool mapped_ = false;
  int last_width_ = 0, last_height_ = 0;
  WindowState normal_;  // the size and place the window has when neither maximized nor full screen
  guint save_timer_ = 0;
  bool destroyed_ = false;
};

}  // namespace tamberol::launcher::shell
