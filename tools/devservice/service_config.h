#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"

namespace tamberol::devtools {

enum class FaultKind {
  status,    // answer `status` (with `body`) in place of the resource
  drop,      // declare the full length, send `after_bytes` of the body, then close the connection
  truncate,  // a complete response whose body is only the first `after_bytes` bytes
  extend,    // a complete response with `extra_bytes` bytes appended to the body
  corrupt,   // the body with one byte flipped at `offset` (default: the middle)
  slow,      // the body at `rate` bytes per second
};

struct FaultRule {
  std::string path;                   // glob: '*' matches any run of characters (also '/'), '?' one
  std::optional<std::string> method;  // any method when absent
  FaultKind kind = FaultKind::status;
  std::optional<uint64_t> count;      // applies to the first `count` matching requests; always when absent
  int status = 503;
  std::string body;
  uint64_t after_bytes = 0;
  uint64_t extra_bytes = 1;
  std::optional<uint64_t> offset;
  uint64_t rate = 65536;
  bool chunked = false;               // send the body without a Content-Length
  uint64_t delay_ms = 0;              // wait before answering
};

struct TestAccount {
  std::string username;
  std::string password;
  std::string account_id;
  std::optional<std::string> display_name;
  std::string session_token;
  std::optional<std::string> expires_at;
  std::optional<std::string> otp;  // authenticator code step when set
  // Refuse this account with this status, error code and message.
  std::optional<int> refuse_status;
  std::optional<std::string> refuse_error;
  std::optional<std::string> refuse_message;
};

struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::filesystem::path installer;
  std::filesystem::path signature;  // the minisign signature file of the installer
};

struct StatusOverride {
  bool online = true;
  std::optional<uint64_t> players;
  int64_t age_secs = 0;  // updated_at is this long before the time of the request
};

// What the service can be told at start and at run time. Each section given replaces that section.
struct ServiceConfig {
  std::vector<FaultRule> faults;
  std::vector<TestAccount> accounts;
  std::optional<UpdateRelease> update;
  std::map<std::string, StatusOverride> status;  // by channel
  std::string login_path = "/v1/auth/login";
};

// Reads the sections present in doc into config (others stay as they are).
core::Status apply_config(const nlohmann::json& doc, ServiceConfig& config);
core::Result<nlohmann::json> parse_json_text(std::string_view text, std::string_view what);

}  // namespace tamberol::devtools
