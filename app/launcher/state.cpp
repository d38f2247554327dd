/*
 * Maps the launcher's task and update enums to the fixed words that the JSON snapshot carries.
 */
#include "app/launcher/state.h"

namespace tamberol::launcher {

std::string_view task_kind_text(TaskKind kind) {
  switch (kind) {
    case TaskKind::install: return "install";
    case TaskKind::update: return "update";
    case TaskKind::repair: return "repair";
  }
  // Reached only by a value outside the enumerators: a byte 3 cast to TaskKind, for example, gives
  // "install".
  return "install";
}

std::string_view update_status_text(LauncherUpdateStatus status) {
  switch (status) {
    case LauncherUpdateStatus::idle: return "idle";
    case LauncherUpdateStatus::checking: return "checking";
    case LauncherUpdateStatus::up_to_date: return "up_to_date";
    case LauncherUpdateStatus::available: return "available";
    case LauncherUpdateStatus::downloading: return "downloading";
    case LauncherUpdateStatus::ready: return "ready";
    case LauncherUpdateStatus::installing: return "installing";
    case LauncherUpdateStatus::error: return "error";
  }
  // The same fallback for update statuses, so a byte 8 reads as "idle".
  return "idle";
}

}  // namespace tamberol::launcher
