#include "app/shell/ipc/bridge_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/parse.h"
#include "core/json/record.h"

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

size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// From the opening quote to just past the closing one.
size_t skip_string(std::string_view text, size_t at) {
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\') ++at;
  }
  return at + 1;
}

// Just past the value that starts at `at`; containers are walked with a counter, never recursively.
size_t skip_value(std::string_view text, size_t at) {
  size_t open = 0;
  do {
    const char c = text[at];
    if (c == '"') {
      at = skip_string(text, at);
      continue;
    }
    if (c == '{' || c == '[') {
      ++open;
    } else if (c == '}' || c == ']') {
      --open;
    } else if (open == 0) {
      while (at < text.size() && std::string_view(",}] \t\r\n").find(text[at]) == std::string_view::npos) ++at;
      return at;
    }
    ++at;
  } while (open > 0 && at < text.size());
  return at;
}

// The text of the index-th member value of the object that `document` is; the document has been read by the
// strict reader already, so it is one well-formed JSON object.
std::string_view member_text(std::string_view document, size_t index) {
  size_t at = skip_space(document, 0) + 1;  // past '{'
  for (size_t member = 0;; ++member) {
    at = skip_space(document, skip_string(document, skip_space(document, at)));  // the key, up to ':'
    const size_t start = skip_space(document, at + 1);
    const size_t end = skip_value(document, start);
    if (member == index) return document.substr(start, end - start);
    at = skip_space(document, end) + 1;  // past ','
  }
}

}  // namespace

std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
  // The launcher's own reader: nesting beyond its limit, a key given twice and anything but one JSON text
  // are refused before anything walks the call.
  auto call = core::json::parse(message);
  if (!call || !call->is_object()) return std::unexpected("malformed call");
  std::string cmd;
  core::json::Record record(*call, "call", {"cmd", "args"});
  record.required("cmd", cmd);
  const core::json::Value* args = record.member("args");
  if (auto wrong = record.finish()) return std::unexpected(fmt::format("malformed call: {}", wrong->description));
  if (!args || args->is_null()) return PageCall{std::move(cmd), "{}"};
  if (!args->is_object()) return std::unexpected(fmt::format("malformed call of {}: the arguments are no object", cmd));
  const auto keys = call->keys();
  const size_t index = static_cast<size_t>(std::find(keys.begin(), keys.end(), "args") - keys.begin());
  return PageCall{std::move(cmd), std::string(member_text(message, index))};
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
