#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/json/record.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {

enum class ServerState : uint8_t { online = 0, offline = 1, unknown = 2, none = 3 };

// "online", "offline", "unknown", "none"
std::string_view server_state_text(ServerState state);

struct ServerStatus {
  ServerState state = ServerState::unknown;
  std::optional<uint64_t> players;        // only while online
  std::optional<std::string> updated_at;  // as sent, whenever a document was read

  bool operator==(const ServerStatus&) const = default;
};

// The status document as sent.
struct RawStatus {
  bool online = false;
  std::optional<uint64_t> players;
  std::string updated_at;
};

json::ReadError read(const json::Value& v, RawStatus& out);

// A document older than this (by the reference clock) no longer counts as online.
inline constexpr int64_t kStatusFreshMs = 180'000;
inline constexpr uint64_t kMaxPlayers = 1'000'000;

// Judges a status body: reference time is the server's own clock when it sent one, else the local clock.
Result<ServerStatus> status_from_body(std::string_view body, std::optional<int64_t> server_time_ms,
                                      const Clock& clock);

Error invalid_status_error(std::string details);

}  // namespace tamberol::core
