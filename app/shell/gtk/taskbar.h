#pragma once

#include <cstdint>

#include <gio/gio.h>

#include "app/launcher/shell.h"

namespace tamberol::launcher::shell {

// The taskbar button's progress through the LauncherEntry signal of the session bus, addressed to the
// desktop file "com.tamberolvx.launcher.desktop"; docks that do not listen show nothing. The error state
// shows its value and asks for the user's attention. Callable from any thread.
ShellResult send_taskbar_progress(GDBusConnection* bus, TaskbarState state, uint64_t percent);

}  // namespace tamberol::launcher::shell
