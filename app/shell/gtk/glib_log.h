#pragma once

namespace tamberol::launcher::shell {

// Sends GLib's, GTK's and WebKit's messages to the program's loggers (one per log domain), warnings and
// worse only.
void route_glib_messages();

}  // namespace tamberol::launcher::shell
