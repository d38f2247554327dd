#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/session/login_request.h"

namespace tamberol::launcher {

// The folders open_folder may show.
enum class FolderTarget { install, logs, data };

// Refusal texts name the command and the key; they never quote a value (a password could be one).
using ArgResult = std::expected<void, std::string>;
template <typename T>
using Arg = std::expected<T, std::string>;

// The argument object of one call, read strictly: a key given twice is refused.
class CommandArgs {
 public:
  // An empty text counts as {}; anything but one JSON object is refused.
  static Arg<CommandArgs> parse(std::string_view command, std::string_view text);

  Arg<std::string> required_string(std::string_view key) const;
  // Absent or null: none.
  Arg<std::optional<std::string>> optional_string(std::string_view key) const;
  // Absent or null: false.
  Arg<bool> optional_flag(std::string_view key) const;
  Arg<uint64_t> required_u64(std::string_view key) const;
  // {username, password, otp?}: unknown members ignored, a member given twice refused.
  Arg<core::session::LoginInput> login_input(std::string_view key) const;
  // "install", "logs" or "data".
  Arg<FolderTarget> folder_target(std::string_view key) const;

 private:
  CommandArgs(std::string command, core::json::Value value) : command_(std::move(command)), value_(std::move(value)) {}
  // The member's value, null when absent; refused when the key is given twice.
  Arg<const core::json::Value*> member(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  core::json::Value value_;
};

}  // namespace tamberol::launcher
