/*
 * Turns a status document into the state shown to the player. The JSON is read into RawStatus
 * first, then its claim to be online is weighed against the age of its timestamp, so a server that
 * stopped updating its document does not stay online. Malformed JSON and an unreadable timestamp
 * both give the error invalid_status, differing in their details.
 */
#include "core/remote/server_status.h"

namespace tamberol::core {

std::string_view server_state_text(ServerState state) {
  switch (state) {
    case ServerState::online: return "online";
    case ServerState::offline: return "offline";
    case ServerState::unknown: return "unknown";
    case ServerState::none: return "none";
  }
  return "unknown";
}

json::ReadError read(const json::Value& v, RawStatus& out) {
  json::Record r(v, "RawStatus", {"online", "players", "updated_at"});
  r.required("online", out.online).optional("players", out.players).required("updated_at", out.updated_at);
  return r.finish();
}

Error invalid_status_error(std::string details) {
  return Error{ErrorKind::invalid_data, "invalid_status", "The server status is malformed.", std::move(details), false};
}

Result<ServerStatus> status_from_body(std::string_view body, std::optional<int64_t> server_time_ms,
                                      const Clock& clock) {
  auto raw = json::parse_as<RawStatus>(body);
  if (!raw) return fail(with_json_detail(invalid_status_error(""), raw.error()));
  const std::optional<int64_t> updated = parse_rfc3339_ms(raw->updated_at);
  if (!updated) return fail(invalid_status_error(raw->updated_at));

  const int64_t reference = server_time_ms ? *server_time_ms : clock.unix_ms();
  // A document stamped after the reference is fresh however far ahead it is. Both times come from texts with
  // four-digit years, so the difference cannot overflow.
  const bool fresh = reference - *updated < kStatusFreshMs + 1;
  const bool up = raw->online && fresh;

  ServerStatus status;
  status.state = up ? ServerState::online : ServerState::offline;
  // A count above the limit is left out without changing the state: 1,000,000 is kept, while
  // 1,000,001 gives online with no count.
  if (up && raw->players && *raw->players <= kMaxPlayers) status.players = raw->players;
  // Kept for stale or offline documents too, so the time of the last update can still be shown.
  status.updated_at = std::move(raw->updated_at);
  return status;
}

}  // namespace tamberol::core
