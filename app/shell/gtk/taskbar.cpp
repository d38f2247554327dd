/*
 * Turns a taskbar state and a percentage into one D-Bus property map and emits it as a signal.
 * Visibility and urgency go out with each call, so a later state switches off what an earlier one
 * switched on. Success means the connection accepted the signal, not that a dock received it.
 */
#include "app/shell/gtk/taskbar.h"

#include <algorithm>
#include <string>

#include "app/config/application.h"

namespace tamberol::launcher::shell {

ShellResult send_taskbar_progress(GDBusConnection* bus, TaskbarState state, uint64_t percent) {
  if (bus == nullptr) return std::unexpected("no session bus");
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const bool shown = state != TaskbarState::off;
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(shown));
  if (shown) {
    // The property is a fraction: 42 becomes 0.42, and 250 is capped at 100 and becomes 1.0.
    g_variant_builder_add(&props, "{sv}", "progress",
                          g_variant_new_double(static_cast<double>(std::min<uint64_t>(percent, 100)) / 100.0));
  }
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(state == TaskbarState::error));
  const std::string app_uri = "application://" + std::string(config::kIdentifier) + ".desktop";
  GError* error = nullptr;
  gboolean sent = g_dbus_connection_emit_signal(bus, nullptr, "/com/tamberolvx/launcher", "com.canonical.Unity.LauncherEntry",
                                                "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error);
  if (sent) return {};
  std::string reason = error != nullptr ? error->message : "the signal could not be sent";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(reason);
}

}  // namespace tamberol::launcher::shell
