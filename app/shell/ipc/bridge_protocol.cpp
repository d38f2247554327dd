#include "app/shell/ipc/bridge_protocol.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tamberol::launcher::shell {
namespace {

constexpr std::array<std::pair<std::string_view, WindowCommand>, 6> kWindowCommands{{
    {"window:minimize", WindowCommand::minimize},
    {"window:toggle_maximize", WindowCommand::toggle_maximize},
    {"window:is_maximized", WindowCommand::is_maximized},
    {"window:close", WindowCommand::close},
    {"window:start_dragging", WindowCommand::start_dragging},
    {"window:internal_toggle_maximize", WindowCommand::internal_toggle_maximize},
}};

// JSON texts given back in envelopes never carry invalid UTF-8 from a command's text.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
  auto call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return std::unexpected("malformed call");
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::unexpected("malformed call: no command name");
  auto args = call.find("args");
  if (args != call.end() && !args->is_null() && !args->is_object()) {
    return std::unexpected(fmt::format("malformed call of {}: the arguments are no object", cmd->get<std::string>()));
  }
  return PageCall{cmd->get<std::string>(),
                  args == call.end() || args->is_null() ? "{}" : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Route route_page_call(std::string_view cmd) {
  if (cmd.find(':') == std::string_view::npos) return {Route::Kind::application, {}, {}};
  for (const auto& [name, command] : kWindowCommands) {
    if (cmd == name) return {Route::Kind::window, command, {}};
  }
  return {Route::Kind::refused, {}, fmt::format("{} not allowed", cmd)};
}

std::string reply_envelope(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::ok:
      if (!answer.value_text.empty()) return R"({"ok":true,"value":)" + answer.value_text + "}";
      return dump({{"ok", true}, {"value", nlohmann::ordered_json(answer.value)}});
    case Answer::Kind::error:
      return dump({{"ok", false}, {"error", nlohmann::ordered_json(answer.value)}});
    case Answer::Kind::refused:
      break;
  }
  return refusal_envelope(answer.refusal);
}

std::string refusal_envelope(std::string_view text) {
  return dump({{"ok", false}, {"refused", std::string(text)}});
}

}  // namespace tamberol::launcher::shell
