/*
 * Tests when the status loop asks for the server's status: only with the window shown, every 60 s
 * or on a wake-up, and not within 10 s of the last fetch. Polling sets up a local service and a
 * launcher and fetches the configuration once. The tests then change the window, the clock or the
 * notification, wait with settle for the loop's next sleep, and count the requests that reached
 * the service.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/loops/loops.h"
#include "app/tests/support/test_launcher.h"
#include "core/remote/fetch_config.h"
#include "core/tests/support/await.h"
#include "core/tests/support/devservice.h"

namespace tamberol::launcher {
namespace {

using namespace std::chrono_literals;

using testing::await_true;

// A launcher with a configuration in force whose status document the local operator service answers.
struct Polling {
  // Declared first so that it outlives the launcher, whose addresses lead to it.
  testing::DevService service;
  std::unique_ptr<testing::TestLauncher> t;
  std::optional<std::jthread> loop;

  Polling() {
    testing::write_text(service.tree() / "v1" / "config" / "live",
                        nlohmann::ordered_json{{"schema", 1},
                                               {"channel", "live"},
                                               {"files_base_url", service.origin() + "/files"},
                                               {"release", {{"version", "1.0.0"}, {"seq", 1}}}}
                            .dump());
    service.configure({{"status", {{"live", {{"online", true}, {"players", 42}, {"age_secs", 0}}}}}});
    testing::TestLauncherOptions options;
    options.ca_file = service.ca_file();
    options.cdn_base = service.origin();
    t = testing::make_test_launcher(options);
    EXPECT_TRUE(core::fetch_config(**t, t->launcher->remote(), "live").has_value());
    // A notification is kept until someone waits for it. Left there, it would end the loop's first
    // wait at once and shift the numbers given to settle by one.
    t->launcher->status_notify.wait_for(0ms, {});  // the fetch's own wake-up
  }
  ~Polling() {
    if (loop) {
      loop->request_stop();
      loop->join();
    }
  }

  void start() {
    loop.emplace([this](std::stop_token stop) { run_status_loop(**t, stop); });
  }
  size_t fetches() const { return service.requests("/files/status/*").size(); }
  // Lets the loop reach its n-th wait (each of 60 s).
  void settle(size_t n) {
    auto& clock = *t->clock;
    ASSERT_TRUE(await_true([&] { return clock.requested_waits().size() >= n && clock.waiters() == 1; })) << n;
    EXPECT_EQ(clock.requested_waits()[n - 1], 60s);
  }
};

TEST(StatusLoop, FetchesNothingWhileTheWindowIsHiddenMinimisedOrMissing) {
  const std::pair<const char*, std::optional<WindowFacts>> cases[] = {
      {"hidden", WindowFacts{}},
      {"minimised", WindowFacts{.visible = true, .minimized = true, .focused = false, .maximized = false}},
      {"no window", std::nullopt},
  };
  for (const auto& [name, window] : cases) {
    SCOPED_TRACE(name);
    Polling p;
    p.t->shell->set_window(window);
    p.start();
    p.settle(1);
    // The loop is woken once by its timer and once by a notification; neither may lead to a fetch.
    p.t->clock->advance(60s);
    p.settle(2);
    p.t->launcher->status_notify.notify_one();
    p.settle(3);
    EXPECT_EQ(p.fetches(), 0u);
  }
}

TEST(StatusLoop, FetchesWhileShownEverySixtySecondsAndAtOnceOnAWakeUp) {
  Polling p;
  p.start();  // hidden at start, as the window is created
  p.settle(1);
  EXPECT_EQ(p.fetches(), 0u);

  // The window changes before the wake-up, because the loop looks at it when it wakes.
  p.t->shell->set_window(WindowFacts{.visible = true, .minimized = false, .focused = true, .maximized = false});
  p.t->launcher->status_notify.notify_one();  // the focus
  p.settle(2);
  EXPECT_EQ(p.fetches(), 1u);
  EXPECT_EQ(p.t->state().server.players, 42u);

  p.t->clock->advance(60s);
  p.settle(3);
  EXPECT_EQ(p.fetches(), 2u);

  // A wake-up within 10 s of the last fetch is throttled by the fetch itself.
  p.t->clock->advance(5s);
  p.t->launcher->status_notify.notify_one();
  p.settle(4);
  EXPECT_EQ(p.fetches(), 2u);
  // 5 + 5 = 10 s after the second fetch the throttle lets one through, so the limit itself is no
  // longer throttled. The wake-up refused at 5 s did not restart the count.
  p.t->clock->advance(5s);
  p.t->launcher->status_notify.notify_one();
  p.settle(5);
  EXPECT_EQ(p.fetches(), 3u);
}

}  // namespace
}  // namespace tamberol::launcher
