/*
 * Installs a GLib log writer that passes errors, criticals and warnings on to the logger named
 * after the message's domain and drops anything milder.
 */
#include "app/shell/gtk/glib_log.h"

#include <string>
#include <string_view>

#include <glib.h>

#include "core/log/log.h"

namespace tamberol::launcher::shell {
namespace {

GLogWriterOutput write_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  spdlog::level::level_enum severity;
  // The level is a set of flags that may carry extra bits, so each severity is tested by its bit,
  // gravest first.
  if ((level & G_LOG_LEVEL_ERROR) != 0) {
    severity = spdlog::level::critical;
  } else if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
    severity = spdlog::level::err;
  } else if ((level & G_LOG_LEVEL_WARNING) != 0) {
    severity = spdlog::level::warn;
  } else {
    return G_LOG_WRITER_HANDLED;  // message, info and debug stay out
  }
  std::string_view domain = "GLib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    // GLib marks a null-terminated string with length -1; a field of another length may be binary
    // and cannot be read as a C string.
    if (fields[i].length != -1 || fields[i].value == nullptr) continue;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  auto logger = core::log::get(std::string("desktop::") + std::string(domain));
  logger->log(severity, "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_messages() { g_log_set_writer_func(write_glib_message, nullptr, nullptr); }

}  // namespace tamberol::launcher::shell
