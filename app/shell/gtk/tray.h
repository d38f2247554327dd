#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace tamberol::launcher::shell {

// The notification-area icon (a StatusNotifierItem through libayatana-appindicator3) with its menu "Open
// Tamberol", "Play", a separator and "Quit". An indicator has no left click: its secondary activation
// (middle click) counts as "open". It shows only where a StatusNotifier host owns
// org.kde.StatusNotifierWatcher on the session bus; the host is watched, so the tray counts as present
// exactly while one is there. Main thread only.
class Tray {
 public:
  struct Handlers {
    std::function<void(std::string_view item)> on_item;  // "open", "play" or "quit"
    std::function<void(bool present)> on_presence;       // a host appeared or vanished
  };

  // Fails only without a session bus; present() tells whether a host shows the icon now.
  static std::expected<std::unique_ptr<Tray>, std::string> build(GDBusConnection* bus, Handlers handlers,
                                                                 const std::filesystem::path& icon_theme);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool present() const { return present_; }

 private:
  explicit Tray(Handlers handlers) : handlers_(std::move(handlers)) {}
  void show_indicator();
  void drop_indicator();

  Handlers handlers_;
  std::filesystem::path icon_theme_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* open_item_ = nullptr;
  guint watch_ = 0;
  bool present_ = false;
};

}  // namespace tamberol::launcher::shell
