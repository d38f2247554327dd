/*
 * Checks when the launcher looks for an update of itself and how it reads the update feed. The
 * timing tests use an updater whose checks fail at once and a fake clock, so the time in
 * `checked_at` and the `error` status show whether a check ran and when. The state is set up under
 * the launcher's lock or by moving the clock, and read back once the check has ended on its own
 * thread. The feed tests need no launcher: they build JSON text around a version and pass it to
 * the parser with a platform key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/tests/support/test_launcher.h"
#include "app/updater/feed.h"
#include "app/updater/self_update.h"
#include "core/base64/base64.h"
#include "core/tests/support/await.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::launcher {
namespace {

using namespace std::chrono_literals;

// A self-updater whose every check fails at once (its key is not usable), so a check shows only as the
// time it ended.
std::shared_ptr<LauncherSelfUpdate> failing_updater() {
  SelfUpdateConfig config;
  config.feed_url = "https://127.0.0.1:9/v1/launcher/latest.json";
  return std::make_shared<LauncherSelfUpdate>(config);
}

// A null pointer stands for a version the configuration does not name. Any other text has to
// parse, as `value()` is taken without a look at the error.
std::optional<core::SemVer> version(const char* text) {
  if (!text) return std::nullopt;
  return core::parse_semver(text).value();
}

// Each case gets a new launcher, so no status or check time carries over. Against a launcher of
// 0.2.1, a latest of 0.3.0 asks for a check, and so does a latest of 0.2.1 with a minimum of
// 0.3.0; equal or older versions do not.
TEST(UpdateAfterRefresh, ChecksOnlyForANewerLauncherWhenTheStatusAllowsAndNotTooSoon) {
  using S = LauncherUpdateStatus;
  struct Case {
    const char* name;
    bool has_config;
    const char* latest;
    const char* min;
    S status;
    // Empty means that no check has ended yet, so there is no earlier one to keep a distance from.
    std::optional<std::chrono::seconds> checked_ago;
    bool checks;
  };
  // The two ages around the spacing rule are 300 s, which is old enough for a new check, and 10 s,
  // which is not. The last five rows have a newer version on offer and still start nothing,
  // because of their status alone.
  const Case cases[] = {
      {"newer latest", true, "0.3.0", nullptr, S::idle, std::nullopt, true},
      {"newer minimum", true, "0.2.1", "0.3.0", S::idle, std::nullopt, true},
      {"same latest", true, "0.2.1", nullptr, S::idle, std::nullopt, false},
      {"older latest", true, "0.2.0", "0.1.0", S::idle, std::nullopt, false},
      {"no launcher section", true, nullptr, nullptr, S::idle, std::nullopt, false},
      {"no configuration", false, nullptr, nullptr, S::idle, std::nullopt, false},
      {"up to date 301 s ago", true, "0.3.0", nullptr, S::up_to_date, 301s, true},
      {"error 300 s ago", true, "0.3.0", nullptr, S::error, 300s, true},
      {"up to date 10 s ago", true, "0.3.0", nullptr, S::up_to_date, 10s, false},
      {"checking", true, "0.3.0", nullptr, S::checking, std::nullopt, false},
      {"available", true, "0.3.0", nullptr, S::available, std::nullopt, false},
      {"downloading", true, "0.3.0", nullptr, S::downloading, std::nullopt, false},
      {"ready", true, "0.3.0", nullptr, S::ready, std::nullopt, false},
      {"installing", true, "0.3.0", nullptr, S::installing, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = testing::make_test_launcher();
    // An hour is more than the longest age in the table, so even `now - 301s` falls after the
    // moment the launcher was made.
    t->clock->advance(1h);
    const MonoTime now = t->clock->monotonic();
    const std::optional<MonoTime> checked_at =
        c.checked_ago ? std::optional<MonoTime>(now - *c.checked_ago) : std::nullopt;
    t->launcher->with_lock([&](LauncherState& s) {
      if (c.has_config) {
        auto config = testing::sample_config();
        config->latest_launcher_version = version(c.latest);
        config->min_launcher_version = version(c.min);
        s.config = core::CurrentConfig{config, 0, core::SyncSource::network};
      }
      s.launcher_update.status = c.status;
      s.launcher_update.checked_at = checked_at;
    });

    failing_updater()->check_after_config_refresh(t->launcher);
    t->launcher->stop();  // waits for a check it started

    const auto u = t->state().launcher_update;
    if (c.checks) {
      // The fake clock stands still during the check, so its end is exactly `now`, which differs
      // from every `checked_ago` in the table.
      EXPECT_EQ(u.checked_at, now);
      EXPECT_EQ(u.status, S::error);
    } else {
      // Both fields must be as they were set: a check that had wrongly started would have left the
      // `error` status and the time `now`.
      EXPECT_EQ(u.checked_at, checked_at);
      EXPECT_EQ(u.status, c.status);
    }
  }
}

TEST(SelfUpdateLoop, ChecksEightSecondsAfterStartThenEveryFourHoursAfterEachCheck) {
  testing::LogCapture logs;
  auto t = testing::make_test_launcher();
  auto& clock = *t->clock;
  const MonoTime start = clock.monotonic();
  auto updater = failing_updater();
  std::jthread loop([&](std::stop_token stop) { updater->run_self_update_loop(**t, stop); });

  auto checked_at = [&] { return t->state().launcher_update.checked_at; };
  auto await_check_at = [&](MonoTime at) { return testing::await_true([&] { return checked_at() == at; }, 10s); };

  // The loop has to be waiting on the clock before the clock moves; otherwise its 8 s would be
  // counted from a later time.
  ASSERT_TRUE(clock.await_waiters(1));
  EXPECT_EQ(clock.next_wait(), 8s);
  // One millisecond short of the deadline, so the next step of 1 ms is what sets off the check.
  clock.advance(7999ms);
  EXPECT_FALSE(checked_at().has_value());
  clock.advance(1ms);
  ASSERT_TRUE(await_check_at(start + 8s));
  // The next wait appears only after the check is over, which also means that its warning has been
  // logged by the time the lines are read.
  ASSERT_TRUE(clock.await_waiters(1));
  EXPECT_EQ(clock.next_wait(), 14'400s);
  const auto lines = logs.lines_of("tamberol_launcher::updater");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("WARN launcher update check: The launcher update failed. (launcher_update_failed): ");
  }));

  // 14,399 s is one second short of four hours, and the time of the last check must not have
  // moved.
  clock.advance(14'399s);
  EXPECT_EQ(checked_at(), start + 8s);
  clock.advance(1s);
  // The second check is due 8 s + 14,400 s = 14,408 s after the start: the four hours run from the
  // first check.
  ASSERT_TRUE(await_check_at(start + 8s + 14'400s));
  ASSERT_TRUE(clock.await_waiters(1));
  EXPECT_EQ(clock.next_wait(), 14'400s);

  loop.request_stop();
  loop.join();  // ends at once, in the middle of its wait
}

// The members follow the version directly, so the text must be empty or begin with a comma.
std::string feed(const std::string& members) { return "{\"version\":\"0.3.0\"" + members + "}"; }

TEST(UpdateFeed, TakesThisPlatformsInstallerOrTheSharedOne) {
  const std::string sig = core::base64_encode(std::string_view("signature file"));
  const std::string own = ",\"platforms\":{\"windows-x86_64\":{\"url\":\"https://u/win\",\"signature\":\"" + sig +
                          "\"},\"linux-x86_64\":{\"url\":\"https://u/linux\",\"signature\":\"" + sig + "\"}}";
  const std::string shared = ",\"url\":\"https://u/all\",\"signature\":\"" + sig + "\"";

  auto a = parse_update_feed(feed(own + shared + ",\"notes\":\"n\",\"pub_date\":\"2026-01-02T03:04:05Z\""),
                             "linux-x86_64");
  ASSERT_TRUE(a.has_value()) << core::error_text(a.error());
  EXPECT_EQ(a->url, "https://u/linux");
  // The feed carries the signature file as Base64, and the offer holds it decoded.
  EXPECT_EQ(a->signature, "signature file");
  EXPECT_EQ(a->version_text, "0.3.0");
  EXPECT_EQ(a->notes, "n");

  // `platforms` has no entry for this key, so the `url` and `signature` at the top level are used.
  auto b = parse_update_feed(feed(own + shared), "linux-aarch64");
  ASSERT_TRUE(b.has_value()) << core::error_text(b.error());
  EXPECT_EQ(b->url, "https://u/all");
}

TEST(UpdateFeed, RefusesInvalidDocuments) {
  const std::string sig = core::base64_encode(std::string_view("s"));
  // A valid shared installer, so that a case which includes it can be refused only for its own
  // fault.
  const std::string target = ",\"url\":\"https://u/all\",\"signature\":\"" + sig + "\"";
  // With a malformed `platforms`, the valid shared installer does not save the document, and of
  // two versions neither is picked. The Windows entry is well formed but of no use to
  // `linux-x86_64`, and there is no shared installer to fall back on.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{"},
      {"no version", "{\"url\":\"https://u\",\"signature\":\"" + sig + "\"}"},
      {"version not semantic", "{\"version\":\"v0.3\"" + target + "}"},
      {"bad pub_date", feed(target + ",\"pub_date\":\"yesterday\"")},
      {"no installer here", feed(",\"platforms\":{\"windows-x86_64\":{\"url\":\"https://u\",\"signature\":\"" + sig +
                                 "\"}}")},
      {"signature not Base64", feed(",\"url\":\"https://u\",\"signature\":\"not base64!\"")},
      {"platforms not an object", feed(",\"platforms\":[]" + target)},
      {"url not text", feed(",\"url\":7,\"signature\":\"" + sig + "\"")},
      {"duplicate version", "{\"version\":\"0.3.0\",\"version\":\"0.4.0\"" + target + "}"},
  };
  for (const auto& [name, body] : cases) {
    auto offer = parse_update_feed(body, "linux-x86_64");
    ASSERT_FALSE(offer.has_value()) << name;
    EXPECT_EQ(offer.error().code, "invalid_update_feed") << name;
  }
}

}  // namespace
}  // namespace tamberol::launcher
