/*
 * Turns the JSON text of one command call into typed arguments, or into a refusal text. parse
 * builds the argument object once; the typed getters then go through member, which settles
 * duplicate and absent keys before a value is read. Each getter decides for itself whether absent
 * or null is a refusal or a default, and puts the reader's error into the text made by invalid.
 * The getters leave the object unchanged, so their order does not matter.
 */
#include "app/commands/args.h"

#include <fmt/format.h>

#include "core/json/parse.h"
#include "core/json/record.h"

namespace tamberol::launcher {

namespace json = core::json;

Arg<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view text) {
  // Blank text holds no JSON value, so it is settled before the parser sees it: "" and " \n" both
  // give an empty object.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return CommandArgs(std::string(command), json::Value::make_object());
  }
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(fmt::format("invalid args for command `{}`: {}", command, value.error().text()));
  }
  // Text such as [1] is valid JSON but has no keys; the getters look keys up in value_ and rely on
  // it being an object.
  if (!value->is_object()) {
    return std::unexpected(fmt::format("invalid args for command `{}`: expected an object", command));
  }
  return CommandArgs(std::string(command), std::move(*value));
}

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// The pointer leads into value_, so it must not outlive this object. An absent key is a success
// holding null, which callers test separately from the refusal.
Arg<const json::Value*> CommandArgs::member(std::string_view key) const {
  if (value_.count(key) > 1) return std::unexpected(invalid(key, fmt::format("duplicate key `{}`", key)));
  return value_.find(key);
}

Arg<std::string> CommandArgs::required_string(std::string_view key) const {
  const json::Value* v = TRY(member(key));
  // Null is caught before the read, so it is reported as a missing key and not as a value of the
  // wrong type.
  if (!v || v->is_null()) return std::unexpected(missing(key));
  std::string out;
  if (auto e = json::read(*v, out)) return std::unexpected(invalid(key, e->text()));
  return out;
}

Arg<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  const json::Value* v = TRY(member(key));
  std::optional<std::string> out;
  if (v) {
    if (auto e = json::read(*v, out)) return std::unexpected(invalid(key, e->text()));
  }
  return out;
}

Arg<bool> CommandArgs::optional_flag(std::string_view key) const {
  const json::Value* v = TRY(member(key));
  std::optional<bool> out;
  if (v) {
    if (auto e = json::read(*v, out)) return std::unexpected(invalid(key, e->text()));
  }
  return out.value_or(false);
}

Arg<uint64_t> CommandArgs::required_u64(std::string_view key) const {
  const json::Value* v = TRY(member(key));
  if (!v || v->is_null()) return std::unexpected(missing(key));
  uint64_t out = 0;
  if (auto e = json::read(*v, out)) return std::unexpected(invalid(key, e->text()));
  return out;
}

Arg<core::session::LoginInput> CommandArgs::login_input(std::string_view key) const {
  const json::Value* v = TRY(member(key));
  if (!v || v->is_null()) return std::unexpected(missing(key));
  core::session::LoginInput input;
  json::Record record(*v, "LoginInput", {"username", "password", "otp"});
  record.required("username", input.username).required("password", input.password).optional("otp", input.otp);
  // The calls above report nothing themselves; an error surfaces only here, so input must not be
  // used earlier.
  if (auto e = record.finish()) return std::unexpected(invalid(key, e->text()));
  return input;
}

Arg<FolderTarget> CommandArgs::folder_target(std::string_view key) const {
  const json::Value* v = TRY(member(key));
  if (!v || v->is_null()) return std::unexpected(missing(key));
  // A value that is no string and an unknown word end in the same refusal. The match is exact:
  // "Logs" is refused.
  if (v->is_string()) {
    if (v->as_string() == "install") return FolderTarget::install;
    if (v->as_string() == "logs") return FolderTarget::logs;
    if (v->as_string() == "data") return FolderTarget::data;
  }
  return std::unexpected(invalid(key, "expected one of `install`, `logs`, `data`"));
}

}  // namespace tamberol::launcher
