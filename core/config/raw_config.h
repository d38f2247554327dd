#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/record.h"

namespace tamberol::core {

struct RawDownload {
  std::optional<uint64_t> concurrency;
};

struct RawMaintenance {
  std::optional<bool> active;
  std::optional<std::string> message;
};

struct RawLauncher {
  std::optional<std::string> min_version;
  std::optional<std::string> latest_version;
};

struct RawAuth {
  std::optional<std::string> login_url;
};

struct RawRelease {
  std::string version;
  uint64_t seq = 0;
  std::optional<std::string> published_at;
  std::optional<std::string> notes;
  // Members of `platforms` in document order, values not yet read (a repeated key counts by its last value).
  std::vector<std::pair<std::string, json::Value>> platforms;
  std::optional<bool> required;
};

// The configuration document as sent. News and link elements stay generic values until they are judged one
// by one.
struct RawConfig {
  uint32_t schema = 0;
  std::string channel;
  std::string files_base_url;
  std::optional<uint64_t> poll_interval_secs;
  std::optional<RawDownload> download;
  std::optional<RawMaintenance> maintenance;
  std::optional<RawLauncher> launcher;
  std::optional<RawAuth> auth;
  std::optional<RawRelease> release;
  std::vector<json::Value> news;
  std::vector<json::Value> links;
};

json::ReadError read(const json::Value& v, RawDownload& out);
json::ReadError read(const json::Value& v, RawMaintenance& out);
json::ReadError read(const json::Value& v, RawLauncher& out);
json::ReadError read(const json::Value& v, RawAuth& out);
json::ReadError read(const json::Value& v, RawRelease& out);
json::ReadError read(const json::Value& v, RawConfig& out);

}  // namespace tamberol::core
