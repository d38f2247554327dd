/*
 * Runs fetch_server_status against a local development service and checks what it leaves in a fake
 * launcher state. The fixture builds an API client with the service's CA file, a clock that moves
 * only when a test advances it, and a configuration for channel live. A test then shapes the
 * status document or injects a fault, fetches, and reads back the stored status, the fetch time,
 * the request count or the snapshot wakes. The service must be running before the client and the
 * configuration are built, since both take values from it.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/client.h"
#include "core/platform/target.h"
#include "core/remote/fetch_status.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/fake_launcher_state.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DevService;
using testing::FakeLauncherState;
using testing::ManualClock;

// 2100-01-01: far from the service's own clock, so only its Date header can make a document fresh.
constexpr int64_t kLocalClock = 4'102'444'800'000;

class ServerStatusFetch : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without a service or
  // a client.
  void SetUp() override {
    ASSERT_TRUE(svc.running());
    auto client = http::build_api_client(http::user_agent("0.2.1", platform::kPlatformKey), true,
                                         http::ClientOptions{svc.ca_file()});
    ASSERT_TRUE(client.has_value()) << error_text(client.error());
    ctx.api_client = *client;
    // Context and fixture share one clock object, so advancing `clock` in a test moves the time
    // the fetch sees.
    ctx.clock = clock;
    auto config = std::make_shared<RemoteConfig>();
    config->channel = "live";
    // The fetch derives its address from this base and the channel. url() spells out the expected
    // result, which the failure test compares with the error details.
    config->files_base_url = svc.origin("cdn.localhost") + "/files";
    launcher.set_config(CurrentConfig{config, 1, SyncSource::network});
  }

  std::string url() const { return svc.origin("cdn.localhost") + "/files/status/live.json"; }
  // Lets the service write the live document itself. The age is relative to the service's time:
  // 600 is ten minutes old, -3600 an hour ahead.
  void serve(int64_t age_secs, bool online = true, json players = 42) {
    svc.configure({{"status", {{"live", {{"online", online}, {"players", players}, {"age_secs", age_secs}}}}}});
  }
  // Puts a raw body in the service's file tree, for what serve() cannot express: a malformed time,
  // an oversized body or a fixed date.
  void put_file(const std::string& body) { testing::write_text(svc.tree() / "files" / "status" / "live.json", body); }
  // Counts what reached the service, which is how a test tells a skipped fetch from one that was
  // sent.
  size_t requests() const { return svc.requests("/files/status/*").size(); }

  // Declared first, so it is destroyed last: the context with its client goes away while the
  // service still exists.
  DevService svc;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kLocalClock);
  RemoteContext ctx;
  FakeLauncherState launcher;
};

// With the local clock in 2100, a document of age 0 would look decades old if judged locally and
// come out offline. It has to come out online.
TEST_F(ServerStatusFetch, FreshnessIsJudgedAgainstTheServersDate) {
  struct Case {
    std::string name;
    int64_t age_secs;
    bool online;
    ServerState state;
    std::optional<uint64_t> players;
  };
  const std::vector<Case> cases = {
      {"fresh", 0, true, ServerState::online, 42},
      {"stale", 600, true, ServerState::offline, std::nullopt},
      {"an hour in the future", -3600, true, ServerState::online, 42},
      {"fresh but said offline", 0, false, ServerState::offline, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.age_secs, c.online);
    ASSERT_TRUE(fetch_server_status(launcher, ctx, true).has_value());
    const auto server = launcher.state().server;
    EXPECT_EQ(server.state, c.state);
    EXPECT_EQ(server.players, c.players);
    // The time stamp is kept for stale and offline results too, and stays readable as RFC 3339.
    ASSERT_TRUE(server.updated_at);
    EXPECT_TRUE(parse_rfc3339_ms(*server.updated_at));
  }
}

TEST_F(ServerStatusFetch, FailuresAreStoredAsUnknown) {
  struct Case {
    std::string name;
    json faults;
    std::string file;
    std::string code;
    std::string details;
  };
  // The padding alone is 16 * 1024 = 16384 bytes, which is the limit, so the JSON around it takes
  // the body over. The document is otherwise well-formed, leaving its size as the one reason to
  // refuse it.
  const std::string oversized =
      R"({"online":true,"updated_at":"2026-12-18T12:00:00Z","pad":")" + std::string(16 * 1024, 'p') + "\"}";
  const std::vector<Case> cases = {
      {"server error", json::array({{{"path", "/files/status/*"}, {"status", 500}}}), "", "server_error", "GET " + url()},
      {"forbidden", json::array({{{"path", "/files/status/*"}, {"status", 403}}}), "", "http_error", "GET " + url()},
      {"bad time", json::array(), R"({"online":true,"updated_at":"soon"})", "invalid_status", "soon"},
      {"oversized", json::array(), oversized, "response_too_large",
       std::to_string(oversized.size()) + " bytes, limit 16384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plants a known online status first, so the last check of the round proves that the failure
    // replaced it and did not just leave an initial unknown in place.
    launcher.set_server(ServerStatus{ServerState::online, 5, "x"});
    // An empty array ends the fault of the case before; otherwise the two file cases would still
    // be answered with 403.
    svc.set_faults(c.faults);
    if (!c.file.empty()) put_file(c.file);
    auto result = fetch_server_status(launcher, ctx, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().details, c.details);
    EXPECT_EQ(launcher.state().server, (ServerStatus{ServerState::unknown, std::nullopt, std::nullopt}));
  }
}

// Neither serve() nor put_file() is called, so the service has no document. That is a successful
// fetch with its own state, not a failure stored as unknown, and its time is recorded.
TEST_F(ServerStatusFetch, NoDocumentIsStateNone) {
  ASSERT_TRUE(fetch_server_status(launcher, ctx, true).has_value());
  EXPECT_EQ(launcher.state().server, (ServerStatus{ServerState::none, std::nullopt, std::nullopt}));
  EXPECT_TRUE(launcher.state().status_fetched_at);
}

// Requests go out at 0 s, at 5 s (forced) and at 15 s. The 10 s gap is measured from the last
// stored fetch, forced or not, on the monotonic clock.
TEST_F(ServerStatusFetch, UnforcedFetchesAreThrottled) {
  put_file(R"({"online":true,"players":7,"updated_at":"2200-01-01T00:00:00Z"})");
  ASSERT_TRUE(fetch_server_status(launcher, ctx, false).has_value());
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(launcher.state().status_fetched_at, clock->monotonic());

  clock->advance(5s);
  ASSERT_TRUE(fetch_server_status(launcher, ctx, false).has_value());
  EXPECT_EQ(requests(), 1u);
  ASSERT_TRUE(fetch_server_status(launcher, ctx, true).has_value());
  EXPECT_EQ(requests(), 2u);
  clock->advance(9999ms);  // 10 s after the first, but the forced one was stored since
  ASSERT_TRUE(fetch_server_status(launcher, ctx, false).has_value());
  EXPECT_EQ(requests(), 2u);
  // Now exactly 10 s after the forced fetch: the limit is inclusive, so this one is sent.
  clock->advance(1ms);
  ASSERT_TRUE(fetch_server_status(launcher, ctx, false).has_value());
  EXPECT_EQ(requests(), 3u);

  // A recorded time ahead of now counts as too recent.
  launcher.set_status_fetched_at(clock->monotonic() + 1h);
  ASSERT_TRUE(fetch_server_status(launcher, ctx, false).has_value());
  EXPECT_EQ(requests(), 3u);
}

// A fixed document makes both answers equal down to updated_at. The second fetch does reach the
// service, as the request count shows, but storing an equal status must not wake anyone.
TEST_F(ServerStatusFetch, TheSameStatusTwiceWakesNobody) {
  put_file(R"({"online":true,"players":7,"updated_at":"2200-01-01T00:00:00Z"})");
  ASSERT_TRUE(fetch_server_status(launcher, ctx, true).has_value());
  EXPECT_EQ(launcher.state().server, (ServerStatus{ServerState::online, 7, "2200-01-01T00:00:00Z"}));
  EXPECT_EQ(launcher.snapshot_wakes, 1);
  ASSERT_TRUE(fetch_server_status(launcher, ctx, true).has_value());
  EXPECT_EQ(launcher.snapshot_wakes, 1);
  EXPECT_EQ(requests(), 2u);
}

// A missing configuration is a successful no-op. No fetch time is stored either.
TEST_F(ServerStatusFetch, NothingHappensWithoutAConfiguration) {
  launcher.set_config(std::nullopt);
  ASSERT_TRUE(fetch_server_status(launcher, ctx, true).has_value());
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(launcher.state().server.state, ServerState::unknown);
  EXPECT_FALSE(launcher.state().status_fetched_at);
  EXPECT_EQ(launcher.snapshot_wakes, 0);
}

TEST_F(ServerStatusFetch, AStatusForASwitchedChannelIsDropped) {
  svc.set_faults(json::array({{{"path", "/files/status/*"}, {"status", 500}}}));
  // The hook moves the launcher to channel beta when section 1 is reported, so the result for live
  // arrives at a launcher that no longer wants it.
  launcher.on_section([&](int section) {
    if (section == 1) launcher.set_channel_locked("beta");
  });
  EXPECT_TRUE(fetch_server_status(launcher, ctx, true).has_value());  // the error goes with the status
  EXPECT_EQ(requests(), 1u);
  const auto state = launcher.state();
  // A stored failure would also leave unknown here. What tells the two apart is the successful
  // return above, since a stored failure returns its error.
  EXPECT_EQ(state.server.state, ServerState::unknown);
  EXPECT_FALSE(state.server.updated_at);
  EXPECT_FALSE(state.status_fetched_at);
  EXPECT_EQ(launcher.snapshot_wakes, 0);
}

}  // namespace
}  // namespace tamberol::core
