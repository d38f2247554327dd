#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatch.h"

namespace tamberol::launcher::shell {

// One call posted by the page's bridge: JSON.stringify({cmd, args}).
struct PageCall {
  std::string cmd;
  std::string args_json;  // the argument object's JSON text ("{}" when none was sent)
};

// The error text is the plain refusal the page receives.
std::expected<PageCall, std::string> parse_page_call(std::string_view message);

// The shell's own commands that the page may call.
enum class WindowCommand { minimize, toggle_maximize, is_maximized, close, start_dragging, internal_toggle_maximize };

// What the shell does with a call, decided by its name alone.
struct Route {
  enum class Kind { window, application, refused };
  Kind kind = Kind::refused;
  WindowCommand window = WindowCommand::minimize;  // for Kind::window
  std::string refusal;                             // for Kind::refused
};
// "module:command" names are the shell's: the granted window commands pass, every other one is refused as
// not allowed. Every other name goes to the application's dispatcher.
Route route_page_call(std::string_view cmd);

// The reply the bridge script turns back into a resolution or a rejection:
// {"ok":true,"value":…}, {"ok":false,"error":{…}} or {"ok":false,"refused":"…"}.
std::string reply_envelope(const Answer& answer);
std::string refusal_envelope(std::string_view text);

}  // namespace tamberol::launcher::shell
