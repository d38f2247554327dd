/*
 * Builds an undecorated GTK window around a web page view and translates between the two. Page
 * calls arrive as text, are parsed and routed, and end either in a window method or in the
 * application's callback; window signals become facts, page events and saved state. The signal
 * handlers keep state_, mapped_, press_ and normal_ current, and the other methods rely on them.
 * The geometry methods speak physical pixels, while the saved state and the resize event keep
 * GTK's logical ones. Handlers and timers hold a raw pointer to the window object, so they are
 * removed before it goes.
 */
#include "app/shell/gtk/main_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config/application.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/ipc/bridge_protocol.h"
#include "app/shell/page/embedded.h"
#include "core/log/log.h"

namespace tamberol::launcher::shell {
namespace {

auto log() { return core::log::get("tamberol_launcher::shell"); }

constexpr int kEdge = 5;     // thickness of the resize edges
constexpr int kCorner = 12;  // size of the resize corners
constexpr guint kSaveDelayMs = 800;

// One grab area laid over the page: the alignments pin it to a side or corner, and FILL together
// with -1 stretches it along that side.
struct Edge {
  GdkWindowEdge edge;
  const char* cursor;
  GtkAlign halign, valign;
  int width, height;  // -1: along the whole side
};

// The corners come last because later overlay children lie on top: where a 12 pixel corner
// overlaps a 5 pixel side, the corner gets the press.
constexpr Edge kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner},
};

// Browser keys that would reload, find, print, open, zoom, show the source or the developer tools, turn on
// caret browsing or move the focus out of the page.
bool blocked_key(const GdkEventKey* event) {
  // The mask leaves out Caps Lock and Num Lock, which would otherwise count as modifiers.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  const bool alt = (mods & GDK_MOD1_MASK) != 0;
  // With Shift or Caps Lock the key value is the capital letter; lowering it lets Ctrl+Shift+R
  // match the same case as Ctrl+R.
  const guint key = gdk_keyval_to_lower(event->keyval);
  switch (key) {
    case GDK_KEY_F3:
    case GDK_KEY_F5:
    case GDK_KEY_F6:
    case GDK_KEY_F7:
    case GDK_KEY_F12:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
      return true;
    default:
      break;
  }
  if (alt && (key == GDK_KEY_Left || key == GDK_KEY_Right || key == GDK_KEY_Home)) return true;
  // From here on a key is blocked only together with Ctrl, so typed letters, digits and a plain
  // Tab still reach the page.
  if (!ctrl) return false;
  switch (key) {
    case GDK_KEY_r:  // reload
    case GDK_KEY_f:  // find
    case GDK_KEY_g:
    case GDK_KEY_p:  // print
    case GDK_KEY_u:  // view source
    case GDK_KEY_o:  // open
    case GDK_KEY_s:  // save page
    case GDK_KEY_i:  // developer tools (with shift)
    case GDK_KEY_j:
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_F6:
      return true;
    case GDK_KEY_c:  // copy stays; ctrl+shift+c is the element picker
      return (mods & GDK_SHIFT_MASK) != 0;
    default:
      return false;
  }
}

// The caller owns the list and one reference to each image. A size that is not embedded is skipped
// and an undecodable one is logged and skipped, so the list may be shorter or null.
GList* icon_list() {
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const EmbeddedFile* file = shell_files().find(fmt::format("/icons/{}x{}.png", size, size));
    if (file == nullptr) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (loader != nullptr && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file->bytes.data()),
                                                     file->bytes.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      // The loader owns its image and is released below; the extra reference keeps the image alive
      // in the list.
      icons = g_list_append(icons, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      log()->warn("window icon {}: {}", file->path, error != nullptr ? error->message : "cannot be read");
      // gdk-pixbuf expects a loader to be closed before its last reference goes, also when
      // decoding failed; the outcome no longer matters here.
      if (loader != nullptr) gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) g_object_unref(loader);
  }
  return icons;
}

// The provider applies to the whole screen, but its rule matches only windows with the class that
// the constructor adds, so other windows keep their theme.
void paint_background() {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule =
      fmt::format("window.tamberol-main {{ background-color: #{:02X}{:02X}{:02X}; }}", config::kBackgroundRed,
                  config::kBackgroundGreen, config::kBackgroundBlue);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Rounds down, also below zero: at scale 2, 1001 becomes 500 and -3 becomes -2. The result is
// clamped to what an int holds. The scale must be above zero, which the callers ensure by
// replacing anything else with 1.
int to_logical(int64_t physical, double scale) {
  return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(static_cast<double>(physical) / scale)),
                                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, MainWindowOptions options) : options_(std::move(options)) {
  paint_background();
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  // GTK drops its own reference when the window is destroyed; this one keeps the pointer valid
  // until the destructor.
  g_object_ref(window_);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window_)), "tamberol-main");
  gtk_window_set_title(window_, std::string(config::kProductName).c_str());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, config::kWindowWidth, config::kWindowHeight);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  set_min_size(config::kWindowMinWidth, config::kWindowMinHeight);
  if (GList* icons = icon_list()) {
    gtk_window_set_icon_list(window_, icons);
    // The default list serves windows that set no icons of their own. GTK takes its own references
    // in both calls, so the list is freed right after.
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }

  PageViewOptions page;
  page.automation = options_.automation;
  page.accelerated_compositing = options_.accelerated_compositing;
  page.content_security_policy = options_.content_security_policy;
  page.on_call = [this](std::string message, std::shared_ptr<PageReply> reply) {
    handle_call(std::move(message), std::move(reply));
  };
  page.on_automation_close = [this] {
    if (options_.on_automation_close) options_.on_automation_close();
  };
  page_ = std::make_unique<PageView>(std::move(page));

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), page_->widget());
  build_edges(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  // Shows the contents only; the window itself stays hidden until show().
  gtk_widget_show_all(overlay);

  GtkWidget* view = page_->widget();
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_view_release), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_change), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_map_change), this);

  // Set before restore_state, which replaces it only when a saved state loads. Without one, these
  // are the measures that save_state would write.
  normal_ = WindowState{config::kWindowWidth, config::kWindowHeight, std::nullopt, std::nullopt, false, false};
  restore_state();
  // Gives the listener a first set of facts without waiting for a signal.
  publish_facts();
}

MainWindow::~MainWindow() {
  // The timer's callback would otherwise run with a pointer to a deleted object.
  if (save_timer_ != 0) g_source_remove(save_timer_);
  destroy();
  g_object_unref(window_);
}

// May be called early, as after a failed start, and again by the destructor; the flag turns the
// second call into nothing.
void MainWindow::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Destroying a window emits signals of its own, such as the one for unmapping. The handlers are
  // cut off first so that none of them runs during the teardown and calls back into the owner.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(page_->widget(), this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::build_edges(GtkOverlay* overlay) {
  for (const Edge& spec : kEdges) {
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_halign(box, spec.halign);
    gtk_widget_set_valign(box, spec.valign);
    gtk_widget_set_size_request(box, spec.width, spec.height);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    // The edge is stored plus one because north-west has the value 0, which as a null pointer
    // means "no data" to GObject. The press handler subtracts the one again.
    g_object_set_data(G_OBJECT(box), "tamberol-edge", GINT_TO_POINTER(static_cast<int>(spec.edge) + 1));
    // A cursor belongs to the widget's GdkWindow, which exists only once the widget is realized.
    // The name passed along is a string literal from kEdges, so it is still valid by then.
    g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer cursor_name) {
                       GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget),
                                                                    static_cast<const char*>(cursor_name));
                       if (cursor != nullptr) {
                         gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
                         g_object_unref(cursor);
                       }
                     }),
                     const_cast<char*>(spec.cursor));
    g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer win) -> gboolean {
                       // A double click also sends an event of its own type after its second
                       // press; only plain presses of the primary button start a resize.
                       if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
                       auto edge = static_cast<GdkWindowEdge>(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tamberol-edge")) - 1);
                       gtk_window_begin_resize_drag(GTK_WINDOW(win), edge, static_cast<gint>(event->button),
                                                    static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                                    event->time);
                       return TRUE;
                     }),
                     window_);
    gtk_overlay_add_overlay(overlay, box);
    // The overlay owns the boxes; these pointers only let on_state show and hide them.
    edges_.push_back(box);
  }
}

// Undoes both ways in which on_delete puts the window away: deiconify reverts a minimize and show
// reverts a hide. Present then asks for the window to be raised and focused.
void MainWindow::show() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::minimize() { gtk_window_iconify(window_); }

bool MainWindow::maximized() const { return gtk_window_is_maximized(window_) != FALSE; }

// Both branches are requests to the window manager. state_ and the page learn of the change when
// on_state runs, not when this returns.
void MainWindow::toggle_maximize() {
  if (maximized()) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

// The hint stays until the window gains focus: on_focus_in and on_state clear it.
void MainWindow::request_attention() { gtk_window_set_urgency_hint(window_, TRUE); }

void MainWindow::emit(std::string_view event, const std::string& payload_json) { page_->emit(event, payload_json); }

// Each path either answers exactly once or passes the reply on. A message that does not parse and
// a refused command are both answered with a refusal, so the page is not left waiting.
void MainWindow::handle_call(std::string message, std::shared_ptr<PageReply> reply) {
  auto call = parse_page_call(message);
  if (!call) {
    reply->send(refusal_envelope(call.error()));
    return;
  }
  Route route = route_page_call(call->cmd);
  switch (route.kind) {
    case Route::Kind::refused:
      reply->send(refusal_envelope(route.refusal));
      return;
    case Route::Kind::application:
      // The reply moves along with the call, so the application can answer after this function has
      // returned.
      options_.on_app_call(std::move(call->cmd), std::move(call->args_json), std::move(reply));
      return;
    case Route::Kind::window:
      break;
  }
  // Commands with nothing to report answer with a JSON null; only is_maximized puts a value here.
  nlohmann::json value = nullptr;
  switch (route.window) {
    case WindowCommand::minimize:
      minimize();
      break;
    case WindowCommand::toggle_maximize:
    case WindowCommand::internal_toggle_maximize:
      toggle_maximize();
      break;
    case WindowCommand::is_maximized:
      value = maximized();
      break;
    case WindowCommand::close:
      // Answered first: the close may end the process.
      reply->send(reply_envelope(Answer::ok()));
      // This raises the same delete event as any other close, so on_delete still decides and the
      // window may end up hidden or minimized instead.
      gtk_window_close(window_);
      return;
    case WindowCommand::start_dragging:
      begin_move();
      break;
  }
  reply->send(reply_envelope(Answer::ok(std::move(value))));
}

// Returns without a move when none can start; handle_call reports success to the page either way.
void MainWindow::begin_move() {
  // The page's press reached the native side before this call: move from where it was made, and only while
  // the button is still held (a quick click must not leave the window following the pointer).
  if (!press_.held || press_.button != GDK_BUTTON_PRIMARY) return;
  if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                             static_cast<gint>(press_.y_root), press_.time);
}

std::optional<WindowGeometry> MainWindow::geometry() {
  GtkWidget* widget = GTK_WIDGET(window_);
  // A window that was never shown has no GdkWindow yet. Realizing creates one without showing it,
  // so the geometry can be asked for before show().
  gtk_widget_realize(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (gdk_window == nullptr || display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  // A display may name no primary monitor either, and then there is no geometry to give.
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  WindowGeometry g;
  g.scale = gdk_monitor_get_scale_factor(monitor);
  if (g.scale <= 0) g.scale = 1.0;
  // GTK reports logical pixels: at scale 2 a width of 1280 becomes 2560. Area, position and size
  // all go through this, so the caller can compare them directly.
  auto physical = [&](int logical) { return static_cast<int64_t>(std::llround(logical * g.scale)); };
  g.area_x = physical(area.x);
  g.area_y = physical(area.y);
  g.area_width = physical(area.width);
  g.area_height = physical(area.height);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  g.x = physical(x);
  g.y = physical(y);
  g.width = physical(width);
  g.height = physical(height);
  return g;
}

// Takes physical pixels: at scale 2, 1000 by 700 sets a logical minimum of 500 by 350. A later
// call replaces the earlier minimum.
void MainWindow::set_min_size(int64_t width, int64_t height) {
  double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (scale <= 0) scale = 1.0;
  GdkGeometry hints{};
  hints.min_width = to_logical(width, scale);
  hints.min_height = to_logical(height, scale);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void MainWindow::resize(int64_t width, int64_t height) {
  double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (scale <= 0) scale = 1.0;
  // GTK accepts only sizes above zero, and rounding down can reach it: 1 physical pixel at scale 2
  // gives 0, which is raised to 1.
  gtk_window_resize(window_, std::max(1, to_logical(width, scale)), std::max(1, to_logical(height, scale)));
}

// No lower bound as in resize: a negative coordinate is valid, for instance on a monitor left of
// the origin.
void MainWindow::move(int64_t x, int64_t y) {
  double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (scale <= 0) scale = 1.0;
  gtk_window_move(window_, to_logical(x, scale), to_logical(y, scale));
}

// The saved numbers are GTK's own logical ones, taken in on_configure, so they go back without
// scaling. Size and position are set before maximizing, so that leaving the maximized state has a
// normal size to return to.
void MainWindow::restore_state() {
  if (options_.state_file.empty()) return;
  auto saved = load_window_state(options_.state_file);
  if (!saved) return;
  normal_ = *saved;
  gtk_window_resize(window_, saved->width, saved->height);
  // With only one coordinate or none saved, the centred placement from the constructor stands.
  if (saved->x && saved->y) gtk_window_move(window_, *saved->x, *saved->y);
  if (saved->maximized) gtk_window_maximize(window_);
  if (saved->fullscreen) gtk_window_fullscreen(window_);
}

// Saves the last normal size together with the present flags: a 1280 by 800 window that is now
// maximized is stored as 1280 by 800 with maximized set. It reads only members, not the widget, so
// it also works at shutdown after GTK has destroyed the window.
void MainWindow::save_state() {
  // This save covers what the pending one would have written, so the timer is dropped.
  if (save_timer_ != 0) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  if (options_.state_file.empty()) return;
  WindowState state = normal_;
  state.maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  state.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (auto saved = save_window_state(options_.state_file, state); !saved) {
    log()->warn("window state not saved: {}", core::error_text(saved.error()));
  }
}

// Restarts the delay on each change. Moves at 0, 100 and 200 ms lead to a single save at about
// 1000 ms, not to one write for each step of a drag.
void MainWindow::schedule_save() {
  if (save_timer_ != 0) g_source_remove(save_timer_);
  save_timer_ = g_timeout_add(kSaveDelayMs, on_save_timer, this);
}

gboolean MainWindow::on_save_timer(gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Cleared first, so that save_state does not try to remove the source that is running now; the
  // return value ends it.
  self->save_timer_ = 0;
  self->save_state();
  return G_SOURCE_REMOVE;
}

void MainWindow::publish_facts() {
  if (!options_.on_facts) return;
  WindowFacts facts;
  facts.visible = mapped_;
  facts.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // Either sign of focus is enough, so a flag that lags behind the other does not report the
  // window as unfocused.
  facts.focused = (state_ & GDK_WINDOW_STATE_FOCUSED) != 0 || gtk_window_is_active(window_) != FALSE;
  facts.maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  options_.on_facts(facts);
}

// Width and height are logical pixels here, unlike those from geometry().
void MainWindow::emit_resized() {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  nlohmann::json payload = {{"width", width}, {"height", height}, {"maximized", maximized()}};
  emit("window:resized", payload.dump());
}

// Returning FALSE lets GTK go on and destroy the window; TRUE keeps it alive after hiding or
// minimizing. Without a callback the close is allowed.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  CloseChoice choice = self->options_.on_close_request ? self->options_.on_close_request() : CloseChoice::allow;
  switch (choice) {
    case CloseChoice::allow:
      return FALSE;
    case CloseChoice::hide:
      self->hide();
      return TRUE;
    case CloseChoice::minimize:
      self->minimize();
      return TRUE;
  }
  return FALSE;
}

// The window sees a key before the focused page does, and TRUE ends its handling there.
gboolean MainWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer) { return blocked_key(event) ? TRUE : FALSE; }

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(self->window_, &width, &height);
  gtk_window_get_position(self->window_, &x, &y);
  // normal_ must hold only the size to return to, so maximized and fullscreen sizes are left out.
  // Events before the window is mapped are ignored too, or they could overwrite the restored
  // state.
  if ((self->state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0 && self->mapped_) {
    WindowState normal{width, height, x, y, false, false};
    if (!(normal == self->normal_)) {
      self->normal_ = normal;
      self->schedule_save();
    }
  }
  // A pure move changes x and y only: it schedules a save above but sends the page no resize
  // event.
  if (width != self->last_width_ || height != self->last_height_) {
    self->last_width_ = width;
    self->last_height_ = height;
    self->emit_resized();
  }
  return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const GdkWindowState before = self->state_;
  // Stored before anything else, since the edges, the save and the facts below all depend on the
  // new state.
  self->state_ = event->new_window_state;
  const auto framed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  // A maximized or fullscreen window is not resized by its edges, and hiding them gives the page
  // back its outermost pixels.
  for (GtkWidget* edge : self->edges_) gtk_widget_set_visible(edge, (self->state_ & framed) == 0);
  // XOR leaves the bits that changed: from maximized and focused to focused alone leaves the
  // maximized bit, so the page is told. A change of focus alone leaves nothing under the mask.
  if (((before ^ self->state_) & framed) != 0) {
    self->emit_resized();
    self->schedule_save();
  }
  if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) != 0 && (self->state_ & GDK_WINDOW_STATE_FOCUSED) != 0) {
    gtk_window_set_urgency_hint(self->window_, FALSE);
  }
  self->publish_facts();
  return FALSE;
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  gtk_window_set_urgency_hint(self->window_, FALSE);
  self->publish_facts();
  // Called last, so the facts already describe the focused window if the callback asks for them.
  if (self->options_.on_focus_gained) self->options_.on_focus_gained();
  return FALSE;
}

// Serves both map-event and unmap-event, and the event type tells them apart. The log line is
// written only on the change from unmapped to mapped.
gboolean MainWindow::on_map_change(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const bool mapped = event->type == GDK_MAP;
  if (mapped && !self->mapped_) log()->info("main window shown");
  self->mapped_ = mapped;
  self->publish_facts();
  return FALSE;
}

// Only remembers the press for begin_move, which the page asks for later in a separate call. FALSE
// lets the page receive the same press.
gboolean MainWindow::on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_ = Press{event->button, event->x_root, event->y_root, event->time, true};
  }
  return FALSE;
}

gboolean MainWindow::on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Releasing a button other than the last one pressed leaves that press held, so a drag can still
  // start from it.
  if (event->button == self->press_.button) self->press_.held = false;
  return FALSE;
}

}  // namespace tamberol::launcher::shell
