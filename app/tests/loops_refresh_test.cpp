/*
 * Tests how long the configuration refresh waits between fetches: first the bare calculation, then
 * the loop on its own thread, against a dead address and against a local service. A test waits
 * until the loop sleeps, reads the wait it asked for, and then moves the fake clock or sends a
 * notification. Waits are numbered from 1 for each launcher, so each step asks for the next
 * number.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/loops/loops.h"
#include "app/tests/support/test_launcher.h"
#include "core/tests/support/await.h"
#include "core/tests/support/devservice.h"

namespace tamberol::launcher {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

using testing::await_true;

// Waits until the loop has asked for its n-th wait and sleeps in it; gives that wait.
std::chrono::milliseconds await_wait(testing::FakeLauncherClock& clock, size_t n) {
  // An EXPECT, since an ASSERT can only stand in a void function. If the wait never came, the -1
  // below matches no expected wait.
  EXPECT_TRUE(await_true([&] { return clock.requested_waits().size() >= n && clock.waiters() == 1; }))
      << "no wait number " << n;
  const auto waits = clock.requested_waits();
  return waits.size() >= n ? waits[n - 1] : std::chrono::milliseconds(-1);
}

TEST(ConfigRefresh, WaitAfterEachFetch) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  // After a failure the wait is 15 s, doubled for each further failure, but at most 240 s and at
  // most the interval. Four failures give 15 * 8 = 120 s, which a 60 s interval cuts to 60 s. The
  // largest count checks that the doubling does not overflow.
  const struct {
    bool ok;
    uint32_t failures;
    seconds interval, wait;
  } cases[] = {
      {true, 0, 600s, 600s},  {false, 1, 600s, 15s},  {false, 2, 600s, 30s},  {false, 3, 600s, 60s},
      {false, 4, 600s, 120s}, {false, 5, 600s, 240s}, {false, 9, 600s, 240s}, {false, kMax, 600s, 240s},
      {false, 3, 60s, 60s},   {false, 4, 60s, 60s},   {false, 1, 60s, 15s},   {true, 0, 86'400s, 86'400s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refresh_wait(c.ok, c.failures, c.interval), c.wait) << c.failures << " failures, " << c.interval.count();
  }
}

TEST(ConfigRefresh, BacksOffWhileFetchesFail) {
  struct Case {
    const char* name;
    std::optional<uint64_t> poll_interval;  // of the configuration in force; none: no configuration
    std::vector<seconds> waits;
  };
  const Case cases[] = {
      {"no configuration", std::nullopt, {15s, 30s, 60s, 120s, 240s, 240s, 240s}},
      {"60 s poll interval", 60, {15s, 30s, 60s, 60s, 60s, 60s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestLauncherOptions options;
    if (c.poll_interval) {
      auto config = testing::sample_config();
      config->poll_interval_secs = *c.poll_interval;
      options.config = config;
    }
    options.cdn_base = "https://127.0.0.1:9";  // nothing answers there
    // A new launcher for each case starts the failure count and the list of waits afresh. The loop
    // is declared after it and so ends before it.
    auto t = testing::make_test_launcher(options);
    std::jthread loop([&](std::stop_token stop) { run_config_refresh_loop(**t, stop); });
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(await_wait(*t->clock, i + 1), c.waits[i]) << "wait " << i + 1;
      t->clock->advance_to_next_deadline();
    }
  }
}

TEST(ConfigRefresh, FetchesAtOnceThenEveryPollIntervalAndAtOnceOnAChannelChange) {
  testing::DevService service;
  const auto doc = [&](const std::string& channel) {
    return nlohmann::ordered_json{{"schema", 1},
                                  {"channel", channel},
                                  {"files_base_url", service.origin() + "/files"},
                                  {"poll_interval_secs", 120},
                                  {"release", {{"version", "1.0.0"}, {"seq", 1}}}}
        .dump();
  };
  testing::write_text(service.tree() / "v1" / "config" / "live", doc("live"));
  // The two faults use up the first two fetches. Later ones are answered from the tree, where beta
  // has no file and gives 404.
  service.set_faults({{{"path", "/v1/config/live"}, {"status", 503}, {"count", 2}}});
  testing::TestLauncherOptions options;
  options.ca_file = service.ca_file();
  options.cdn_base = service.origin();
  auto t = testing::make_test_launcher(options);
  auto& clock = *t->clock;
  const MonoTime t0 = clock.monotonic();
  auto set_channel = [&](const std::string& channel) {
    // The channel is set before the notification, so that the woken loop finds the new one.
    t->launcher->with_lock([&](LauncherState& s) { s.channel = channel; });
    t->launcher->refresh_notify.notify_one();
  };

  std::jthread loop([&](std::stop_token stop) { run_config_refresh_loop(**t, stop); });
  EXPECT_EQ(await_wait(clock, 1), 15s);  // the first fetch came at once, and failed
  clock.advance(15s);
  EXPECT_EQ(await_wait(clock, 2), 30s);
  clock.advance(10s);
  // The new channel is fetched without waiting out the back-off; the failures still count.
  set_channel("beta");
  // The third failure in a row gives 15 * 4 = 60 s; the 20 s left of the old wait are dropped.
  EXPECT_EQ(await_wait(clock, 3), 60s);
  set_channel("live");
  EXPECT_EQ(await_wait(clock, 4), 120s);  // a success: the configuration's own interval
  clock.advance(120s);
  EXPECT_EQ(await_wait(clock, 5), 120s);

  // The last answer, 304, says that the document is unchanged since the 200. It counts as a
  // success, so the wait stays at 120 s.
  std::vector<std::string> fetched;
  for (const auto& r : service.requests("/v1/config/*")) fetched.push_back(r["path"].get<std::string>() + " " + std::to_string(r["status"].get<int>()));
  EXPECT_EQ(fetched, (std::vector<std::string>{"/v1/config/live 503", "/v1/config/live 503", "/v1/config/beta 404",
                                               "/v1/config/live 200", "/v1/config/live 304"}));
  // The two channel changes took no time on the clock: their fetches did not wait for a deadline.
  EXPECT_EQ(clock.monotonic() - t0, 15s + 10s + 120s);
  const auto s = t->state();
  ASSERT_TRUE(s.config.has_value());
  EXPECT_EQ(s.config->config->poll_interval_secs, 120u);
  EXPECT_FALSE(s.sync_offline);
}

}  // namespace
}  // namespace tamberol::launcher
