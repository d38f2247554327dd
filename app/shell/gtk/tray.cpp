/*
 * Keeps a menu icon in the notification area for as long as a StatusNotifier host is on the bus.
 * build() makes the menu once and then watches the host's name; the watch callbacks create and
 * drop the indicator, while the tray holds the menu until its destructor. Menu items and watch
 * keep the raw address of the Tray, so the object has to stay in the heap allocation that build()
 * made.
 */
#include "app/shell/gtk/tray.h"

#include <utility>

#include <libayatana-appindicator/app-indicator.h>

#include "app/config/application.h"

namespace tamberol::launcher::shell {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Asks the bus daemon and blocks for the answer, up to 2000 ms; a failed or timed-out call counts
// as no owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (answer == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned != FALSE;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(GDBusConnection* bus, Handlers handlers,
                                                              const std::filesystem::path& icon_theme) {
  if (bus == nullptr) return std::unexpected("no session bus");
  std::unique_ptr<Tray> tray(new Tray(std::move(handlers)));

  GtkWidget* menu = gtk_menu_new();
  struct Item {
    const char* label;
    const char* id;
  };
  GtkWidget* open_item = nullptr;
  // The entry without label and id becomes the separator and gets no handler.
  for (const Item& item : {Item{"Open Tamberol", "open"}, Item{"Play", "play"}, Item{nullptr, nullptr}, Item{"Quit", "quit"}}) {
    GtkWidget* widget = item.label != nullptr ? gtk_menu_item_new_with_label(item.label) : gtk_separator_menu_item_new();
    if (item.id != nullptr) {
      // The ids are string literals, so the widget can keep the bare pointer without a copy or a
      // free function.
      g_object_set_data(G_OBJECT(widget), "tamberol-item", const_cast<char*>(item.id));
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "tamberol-item"));
                         auto* owner = static_cast<Tray*>(self);
                         if (owner->handlers_.on_item) owner->handlers_.on_item(id);
                       }),
                       tray.get());
    }
    // Only the first pass finds it null, so the order of the list decides which entry the middle
    // click activates.
    if (open_item == nullptr) open_item = widget;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // A new menu has a floating reference; sinking it makes the tray an owner, so the menu survives
  // a dropped indicator and serves the next one.
  tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));

  // Both must be set before show_indicator() reads them.
  tray->open_item_ = open_item;
  tray->icon_theme_ = icon_theme;
  // The indicator exists only while a host is there: without one it would fall back to an old-style
  // status icon, which this desktop does not show either.
  tray->present_ = has_owner(bus, kWatcher);
  if (tray->present_) tray->show_indicator();
  // The watch also reports the state it finds at its start. If the host is still as found above,
  // present_ does not change and on_presence stays silent, so the caller learns the first state
  // from present().
  tray->watch_ = g_bus_watch_name_on_connection(
      bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* owner = static_cast<Tray*>(self);
        owner->show_indicator();
        if (!std::exchange(owner->present_, true) && owner->handlers_.on_presence) owner->handlers_.on_presence(true);
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* owner = static_cast<Tray*>(self);
        owner->drop_indicator();
        if (std::exchange(owner->present_, false) && owner->handlers_.on_presence) owner->handlers_.on_presence(false);
      },
      tray.get(), nullptr);
  return tray;
}

void Tray::show_indicator() {
  if (indicator_ != nullptr) return;
  const std::string id(config::kIdentifier);
  AppIndicator* indicator = app_indicator_new(id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!icon_theme_.empty()) app_indicator_set_icon_theme_path(indicator, icon_theme_.c_str());
  app_indicator_set_title(indicator, std::string(config::kProductName).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  app_indicator_set_secondary_activate_target(indicator, open_item_);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(indicator);
}

void Tray::drop_indicator() {
  if (indicator_ == nullptr) return;
  g_object_unref(indicator_);
  indicator_ = nullptr;
}

Tray::~Tray() {
  // The watch ends first, because its callbacks use this object and could make an indicator again.
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  drop_indicator();
  if (menu_ != nullptr) g_object_unref(menu_);
}

}  // namespace tamberol::launcher::shell
