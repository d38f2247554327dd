/*
 * Checks how status_from_body turns the text of a status answer into a server state, a player
 * count and a time. Freshness is measured against the server time passed in, or against the clock
 * when there is none, so a ManualClock makes each age exact. Malformed bodies must give one fixed
 * error whose details name the cause. The last test holds the texts of the two enumerations.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/remote/loaded_config.h"
#include "core/remote/server_status.h"
#include "core/tests/support/fake_launcher_state.h"

namespace tamberol::core {
namespace {

using nlohmann::ordered_json;

// 2026-12-18T12:00:00Z
const int64_t kServerTime = 1'797'595'200'000;
// The same instant as kServerTime in text form. The two must change together, as the ages in the
// tests are differences between them.
const std::string kServerText = "2026-12-18T12:00:00Z";

// players has three forms: a value is written as it is, the default nullptr as null, and a
// discarded value leaves the member out altogether.
std::string doc(bool online, const std::string& updated_at, ordered_json players = nullptr) {
  ordered_json d{{"online", online}, {"updated_at", updated_at}};
  if (!players.is_discarded()) d["players"] = players;
  return d.dump();
}

TEST(StatusBody, FreshnessAgainstTheReference) {
  // One day (86,400,000 ms) ahead of the server time. If the local clock were used where a server
  // time is given, the fresh cases would turn offline; the case without a server time is offline
  // for just that reason.
  testing::ManualClock far_future(kServerTime + 86'400'000);
  struct Case {
    std::string name;
    bool online;
    std::string updated_at;
    std::optional<int64_t> server_time;
    ServerState state;
  };
  // The age is the reference minus updated_at. 12:00:00 minus 11:57:00 is 180,000 ms and still
  // counts as fresh; one millisecond more does not. Times ahead of the reference are fresh however
  // far off they lie. 13:59:00+02:00 is 11:59:00Z, so it is 60 seconds old.
  const std::vector<Case> cases = {
      {"same instant", true, kServerText, kServerTime, ServerState::online},
      {"180,000 ms old", true, "2026-12-18T11:57:00Z", kServerTime, ServerState::online},
      {"180,001 ms old", true, "2026-12-18T11:56:59.999Z", kServerTime, ServerState::offline},
      {"an hour ahead", true, "2026-12-18T13:00:00Z", kServerTime, ServerState::online},
      {"years ahead", true, "2200-01-01T00:00:00Z", kServerTime, ServerState::online},
      {"offset form", true, "2026-12-18T13:59:00+02:00", kServerTime, ServerState::online},
      {"offline and fresh", false, kServerText, kServerTime, ServerState::offline},
      {"without a server time the local clock counts", true, kServerText, std::nullopt, ServerState::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = status_from_body(doc(c.online, c.updated_at, 12), c.server_time, far_future);
    ASSERT_TRUE(status.has_value()) << error_text(status.error());
    EXPECT_EQ(status->state, c.state);
    // The time is handed on as the text that was sent, so the offset form is not rewritten to UTC.
    EXPECT_EQ(status->updated_at, c.updated_at);
    // The count of 12 is in every body but is given out only when the state is online; a stale or
    // offline status drops it.
    EXPECT_EQ(status->players, c.state == ServerState::online ? std::optional<uint64_t>(12) : std::nullopt);
  }
}

TEST(StatusBody, Players) {
  testing::ManualClock clock(kServerTime);
  // 1,000,000 is the highest count accepted. One more is dropped, not cut down to the limit, and
  // the status stays valid. Zero is a real count, unlike null or a missing member.
  const std::vector<std::pair<ordered_json, std::optional<uint64_t>>> cases = {
      {1'000'000, 1'000'000}, {1'000'001, std::nullopt}, {0, 0}, {nullptr, std::nullopt},
      {ordered_json(ordered_json::value_t::discarded), std::nullopt}};
  for (const auto& [players, expected] : cases) {
    SCOPED_TRACE(players.dump());
    auto status = status_from_body(doc(true, kServerText, players), std::nullopt, clock);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->state, ServerState::online);
    EXPECT_EQ(status->players, expected);
  }
}

TEST(StatusBody, MalformedDocuments) {
  testing::ManualClock clock(kServerTime);
  // A leading ~ means that the rest must occur somewhere in the details; a lone ~ leaves their
  // text open. Without it the details must match exactly, as they do for bad times, where they
  // repeat the text received.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {doc(true, kServerText, -1), "~expected u64"},
      {doc(true, kServerText, 1.5), "~expected u64"},
      {R"({"online":true})", "~missing field `updated_at`"},
      {R"({"updated_at":"2026-12-18T12:00:00Z"})", "~missing field `online`"},
      {R"({"online":true,"online":false,"updated_at":"2026-12-18T12:00:00Z"})", "~duplicate field `online`"},
      {R"({"online":true,"updated_at":"2026-12-18T12:00:00Z"} [])", "~"},
      {R"("online")", "~struct RawStatus"},
      {doc(true, "yesterday"), "yesterday"},
      {doc(true, "2026-12-18X12:00:00Z"), "2026-12-18X12:00:00Z"},  // no RFC 3339 separator
      {doc(true, "Fri, 18 Dec 2026 12:00:00 GMT"), "Fri, 18 Dec 2026 12:00:00 GMT"},
  };
  for (const auto& [body, details] : cases) {
    SCOPED_TRACE(body);
    auto status = status_from_body(body, std::nullopt, clock);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code, "invalid_status");
    EXPECT_EQ(status.error().message, "The server status is malformed.");
    EXPECT_EQ(status.error().kind, ErrorKind::invalid_data);
    EXPECT_FALSE(status.error().retryable);
    if (details.starts_with('~')) {
      EXPECT_NE(status.error().details.find(details.substr(1)), std::string::npos) << status.error().details;
    } else {
      EXPECT_EQ(status.error().details, details);
    }
  }
  // A member that is not known is ignored, so the service can add fields without breaking
  // launchers already in use.
  auto extra = status_from_body(R"({"online":true,"updated_at":"2026-12-18T12:00:00Z","region":"eu"})",
                                std::nullopt, clock);
  EXPECT_TRUE(extra.has_value());
}

TEST(StatusTexts, AsThePageReadsThem) {
  // Both enumerations have a none with the same text, so the text alone does not tell which of
  // them it came from.
  EXPECT_EQ(server_state_text(ServerState::online), "online");
  EXPECT_EQ(server_state_text(ServerState::offline), "offline");
  EXPECT_EQ(server_state_text(ServerState::unknown), "unknown");
  EXPECT_EQ(server_state_text(ServerState::none), "none");
  EXPECT_EQ(sync_source_text(SyncSource::none), "none");
  EXPECT_EQ(sync_source_text(SyncSource::cache), "cache");
  EXPECT_EQ(sync_source_text(SyncSource::network), "network");
}

}  // namespace
}  // namespace tamberol::core
