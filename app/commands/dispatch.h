#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamberol::launcher {

class Launcher;

// The answer to one call from the page.
struct Answer {
  enum class Kind {
    ok,       // value is the command's answer (null when it has none)
    error,    // value is the user-facing error in its IPC form
    refused,  // the shell's own refusal (argument missing or mistyped, ...): refusal is the text
  };
  Kind kind = Kind::ok;
  nlohmann::json value;
  std::string refusal;
  // For ok: the value already written as JSON text, sent as it stands (so its keys keep the order they were
  // written in); value is then null.
  std::string value_text;

  static Answer ok(nlohmann::json v = nullptr) { return {Kind::ok, std::move(v), {}, {}}; }
  static Answer ok_text(std::string json_text) { return {Kind::ok, nullptr, {}, std::move(json_text)}; }
  static Answer error(nlohmann::json e) { return {Kind::error, std::move(e), {}, {}}; }
  static Answer refused(std::string text) { return {Kind::refused, nullptr, std::move(text), {}}; }
};

// Called exactly once per taken call, from whichever thread answers it.
using Reply = std::function<void(Answer)>;

// Takes a call when `name` is one of the fifteen application commands (compared byte for byte) and answers
// it through reply, at once for the synchronous commands or later from a worker of the command's lane, which
// answers busy at once when the lane has no place left; args_json is the argument object's JSON text. Gives
// false, and leaves reply uncalled, for any other name.
bool invoke_handler(const std::shared_ptr<Launcher>& launcher, std::string_view name, std::string_view args_json,
                    Reply reply);

}  // namespace tamberol::launcher
