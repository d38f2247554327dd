/*
 * Runs the configuration fetch end to end against a local service. publish puts a document in the
 * service's tree, fetch_remote_config asks for it and maintains the cache file, and fetch_config
 * does the same on behalf of a launcher and stores the outcome in its state. The tests then
 * compare the result, the cache file, the launcher state and the requests the service recorded.
 * One manual clock stamps every fetch, so times are compared exactly. Tests of the fallback first
 * need a good refresh, since that is what fills the cache.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/client.h"
#include "core/json/writer.h"
#include "core/platform/target.h"
#include "core/remote/cached_config.h"
#include "core/remote/fetch_config.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/fake_launcher_state.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using JsonDoc = nlohmann::json;
using nlohmann::ordered_json;
using testing::DevService;
using testing::FakeLauncherState;
using testing::LogCapture;
using testing::ManualClock;
using testing::TempDir;

const std::string kInstallId = "5c3e8f0e-8f7a-4d3b-9a51-0c1f0e2d3b4a";

class RemoteConfigFetch : public ::testing::Test {
 protected:
  // The client is given the service's own CA file. The policy lists only localhost, which is
  // enough for the cdn.localhost download location in doc() to be accepted. The cache directory is
  // created here, before a fetch writes into it.
  void SetUp() override {
    ASSERT_TRUE(svc.running());
    auto client = http::build_api_client(http::user_agent("0.2.1", platform::kPlatformKey), true,
                                         http::ClientOptions{svc.ca_file()});
    ASSERT_TRUE(client.has_value()) << error_text(client.error());
    ctx.cache_dir = data.path() / "cache";
    fs::create_directories(ctx.cache_dir);
    ctx.api_client = *client;
    ctx.cdn_base = svc.origin("api.localhost");
    ctx.url_policy = trust::UrlPolicy{{"localhost"}, false};
    ctx.install_id = [] { return kInstallId; };
    ctx.clock = clock;
  }

  std::string files_url() const { return svc.origin("cdn.localhost") + "/files"; }
  std::string config_url(const std::string& channel = "live") const {
    return ctx.cdn_base + "/v1/config/" + channel;
  }
  fs::path cache_file(const std::string& channel = "live") const { return cached_config_path(ctx.cache_dir, channel); }

  // A complete, acceptable document. Tests raise seq to tell a newly published document from the
  // one already cached.
  ordered_json doc(const std::string& channel = "live", uint64_t seq = 1) const {
    return ordered_json{{"schema", 1},
                        {"channel", channel},
                        {"files_base_url", files_url()},
                        {"poll_interval_secs", 120},
                        {"release", {{"version", "1.0.0"}, {"seq", seq}}}};
  }
  // The path under the tree mirrors the request path /v1/config/<channel>. This overload writes
  // the bytes as given, which the tests for size, white space and broken UTF-8 depend on; the
  // other one dumps compactly first.
  void publish(const std::string& body, const std::string& channel = "live") {
    testing::write_text(svc.tree() / "v1" / "config" / channel, body);
  }
  void publish(const ordered_json& d, const std::string& channel = "live") { publish(d.dump(), channel); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that does
  // not parse is recorded as a failure and yields an empty CachedConfig.
  CachedConfig read_cache(const std::string& channel = "live") {
    auto c = json::parse_as<CachedConfig>(testing::read_text(cache_file(channel)));
    EXPECT_TRUE(c.has_value());
    return c ? *c : CachedConfig{};
  }

  // The configuration in force after one refresh that succeeded from the network.
  void refresh_from_network() {
    // This counts as one stored refresh, so tests that call the helper see the launcher's
    // status_wakes, update_checks and disk_free start at 1.
    ASSERT_TRUE(fetch_config(launcher, ctx, "live").has_value());
    ASSERT_EQ(launcher.state().config->source, SyncSource::network);
  }

  DevService svc;
  TempDir data;
  // Shared with ctx, so advancing it in a test moves the time that the next fetch stamps on its
  // result and on the cache file.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RemoteContext ctx;
  FakeLauncherState launcher;
};

TEST_F(RemoteConfigFetch, FirstFetchWritesTheCacheAndTheSecondGets304) {
  const std::string body = doc().dump(2);  // stored exactly as sent, white space included
  publish(body);
  auto first = fetch_remote_config(ctx, "live");
  ASSERT_TRUE(first.has_value()) << error_text(first.error());
  EXPECT_EQ(first->source, SyncSource::network);
  EXPECT_EQ(first->fetched_at, clock->unix_ms());
  EXPECT_FALSE(first->error);
  EXPECT_EQ(first->config->poll_interval_secs, 120u);
  EXPECT_EQ(first->config->files_base_url, files_url());

  const CachedConfig cached = read_cache();
  ASSERT_TRUE(cached.etag);
  EXPECT_EQ(cached.fetched_at, clock->unix_ms());
  EXPECT_EQ(cached.body, body);
  // ordered_json keeps insertion order, so this fixes the order of the members in the file as well
  // as its indentation.
  EXPECT_EQ(testing::read_text(cache_file()),
            json::to_pretty(ordered_json{{"etag", *cached.etag}, {"fetched_at", cached.fetched_at}, {"body", body}})
                .value());

  // Without this step both fetches would carry the same time, and the checks below could not show
  // that a 304 renews fetched_at.
  clock->advance(std::chrono::minutes(10));
  auto second = fetch_remote_config(ctx, "live");
  ASSERT_TRUE(second.has_value()) << error_text(second.error());
  EXPECT_EQ(second->source, SyncSource::network);
  EXPECT_EQ(second->fetched_at, clock->unix_ms());
  EXPECT_EQ(*second->config, *first->config);
  // A 304 carries no body, so the file keeps its etag and body and only fetched_at moves forward.
  EXPECT_EQ(read_cache(), (CachedConfig{cached.etag, clock->unix_ms(), body}));

  const auto requests = svc.requests("/v1/config/live");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["status"], 200);
  EXPECT_EQ(requests[0]["headers"]["x-tamberol-install"], kInstallId);
  // Nothing was cached before the first request, so there was no ETag to send. The second request
  // sends the one stored from the first answer.
  EXPECT_FALSE(requests[0]["headers"].contains("if-none-match"));
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "TamberolLauncher/0.2.1 (" + std::string(platform::kPlatformKey) + ")");
  EXPECT_EQ(requests[1]["status"], 304);
  EXPECT_EQ(requests[1]["headers"]["if-none-match"], *cached.etag);
  EXPECT_EQ(requests[1]["headers"]["x-tamberol-install"], kInstallId);
}

TEST_F(RemoteConfigFetch, ServiceDownGivesTheCachedCopyMarkedOffline) {
  publish(doc());
  refresh_from_network();
  // Remembered before the clock moves on five minutes: a copy served from the cache must show when
  // the service last confirmed it, not when the failed attempt took place.
  const int64_t confirmed_at = clock->unix_ms();
  svc.stop();  // the port now refuses connections
  clock->advance(std::chrono::minutes(5));

  LogCapture capture;
  auto result = fetch_config(launcher, ctx, "live");
  // fetch_config reports the failure to its caller even though it has stored a usable cached copy
  // in the state.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "offline");
  const auto state = launcher.state();
  ASSERT_TRUE(state.config);
  EXPECT_EQ(state.config->source, SyncSource::cache);
  EXPECT_EQ(state.config->fetched_at, confirmed_at);
  EXPECT_EQ(state.config->config->poll_interval_secs, 120u);
  EXPECT_TRUE(state.offline);
  EXPECT_FALSE(state.loading);
  EXPECT_EQ(state.disk_free, 2u);  // read again at every stored refresh
  EXPECT_EQ(read_cache().fetched_at, confirmed_at);  // a failed fetch leaves the file alone
  const std::string why = error_text(result.error());
  EXPECT_TRUE(capture.contains("WARN", "tamberol_core::remote", "config for live unavailable, using cache: " + why));
  EXPECT_TRUE(capture.contains("INFO", "tamberol_launcher::launcher", "config refresh for live: " + why));
  // One from refresh_from_network and one from the failed refresh: falling back to the cache wakes
  // the listeners and checks for updates just as a success does.
  EXPECT_EQ(launcher.status_wakes, 2);
  EXPECT_EQ(launcher.update_checks, 2);
}

TEST_F(RemoteConfigFetch, RefreshStoresTheNetworkCopy) {
  publish(doc());
  // Starts from no configuration, so the one found afterwards can only come from this refresh.
  launcher.set_config(std::nullopt);
  auto result = fetch_config(launcher, ctx, "live");
  ASSERT_TRUE(result.has_value()) << error_text(result.error());
  const auto state = launcher.state();
  ASSERT_TRUE(state.config);
  EXPECT_EQ(state.config->source, SyncSource::network);
  EXPECT_EQ(state.config->fetched_at, clock->unix_ms());
  EXPECT_FALSE(state.offline);
  EXPECT_FALSE(state.loading);
  EXPECT_EQ(state.disk_free, 1u);
  EXPECT_EQ(launcher.snapshot_wakes, 2);  // loading shown, then the result
  EXPECT_EQ(launcher.status_wakes, 1);
  EXPECT_EQ(launcher.update_checks, 1);
}

TEST_F(RemoteConfigFetch, NoCacheAndNoServiceLeavesTheStateButMarksOffline) {
  svc.stop();
  auto result = fetch_config(launcher, ctx, "live");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::offline);
  const auto state = launcher.state();
  // With neither a network copy nor a cached one there is nothing to store as configuration, yet
  // the offline mark is still set and the loading mark taken away.
  EXPECT_FALSE(state.config);
  EXPECT_TRUE(state.offline);
  EXPECT_FALSE(state.loading);
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(RemoteConfigFetch, BodiesOverTwoMiBAreRefusedAtTheLimit) {
  // Spaces go in before the closing brace, where JSON allows them, so only the length changes:
  // (head.size() - 1) + (size - head.size()) + 1 = size. The size asked for must not be below
  // head.size(), as the subtraction is unsigned.
  const std::string head = doc().dump();
  const auto padded = [&](size_t size) { return head.substr(0, head.size() - 1) + std::string(size - head.size(), ' ') + "}"; };

  publish(padded(kConfigBodyLimit));
  auto exact = fetch_remote_config(ctx, "live");
  ASSERT_TRUE(exact.has_value()) << error_text(exact.error());
  EXPECT_EQ(read_cache().body.size(), kConfigBodyLimit);
  // With this file still present, the refusals below would fall back to the cached copy and return
  // a value instead of the error.
  fs::remove(cache_file());

  publish(padded(kConfigBodyLimit + 1));
  auto announced = fetch_remote_config(ctx, "live");
  ASSERT_FALSE(announced.has_value());
  EXPECT_EQ(announced.error().code, "response_too_large");
  EXPECT_EQ(announced.error().message, "The server sent an oversized configuration.");
  // The exact count is known here because the length was announced: 2 * 1024 * 1024 = 2097152,
  // plus the one byte added.
  EXPECT_EQ(announced.error().details, "2097153 bytes, limit 2097152");  // refused before reading the body

  // A chunked answer announces no length, so the limit can only be noticed while the body is being
  // read. The published document is exactly at the limit and the fault adds the byte that goes
  // over; the details can therefore say only "more than".
  svc.set_faults(JsonDoc::array({{{"path", "/v1/config/live"}, {"kind", "extend"}, {"extra_bytes", 1}, {"chunked", true}}}));
  publish(padded(kConfigBodyLimit));
  auto streamed = fetch_remote_config(ctx, "live");
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().code, "response_too_large");
  EXPECT_EQ(streamed.error().details, "more than 2097152 bytes");
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(RemoteConfigFetch, UntrustedAddressesKeepTheLastGoodConfiguration) {
  publish(doc());
  refresh_from_network();
  const CachedConfig good = read_cache();

  struct Case {
    std::string name;
    ordered_json bad;
    std::string message;
  };
  // The bad documents carry seq 2 while the cached one has seq 1, so the seq in the state tells
  // which document is in force.
  ordered_json bad_files = doc("live", 2);
  bad_files["files_base_url"] = "https://cdn.elsewhere.test/files";
  ordered_json bad_login = doc("live", 2);
  bad_login["auth"] = {{"login_url", "https://login.elsewhere.test/"}};
  ordered_json http_files = doc("live", 2);
  // A host the policy lists does not help when the scheme is plain http; the message is the same
  // as for a foreign host.
  http_files["files_base_url"] = "http://cdn.localhost/files";
  const std::vector<Case> cases = {
      {"download location", bad_files, "The server sent an untrusted download location."},
      {"login address", bad_login, "The server sent an untrusted login address."},
      {"plain http", http_files, "The server sent an untrusted download location."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pass starts from the same cache, because a refused document must leave the file as it
    // was; the comparison with good at the end of the pass holds that.
    publish(c.bad);
    auto result = fetch_config(launcher, ctx, "live");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "untrusted_url");
    EXPECT_EQ(result.error().message, c.message);
    const auto state = launcher.state();
    ASSERT_TRUE(state.config);
    EXPECT_EQ(state.config->source, SyncSource::cache);
    EXPECT_EQ(state.config->config->release->seq, 1u);
    // The service did answer, so offline here stands for a refresh that brought no usable network
    // copy, not for a lost connection.
    EXPECT_TRUE(state.offline);
    EXPECT_EQ(read_cache(), good);
  }
}

TEST_F(RemoteConfigFetch, ChannelSwitchedDuringTheFetchStoresNothing) {
  publish(doc());
  // The player picks beta right after the refresh for live has begun.
  launcher.on_section([&](int section) {
    // The switch happens while the fetch for live is under way. Its result then belongs to a
    // channel that is no longer selected and must not appear under beta.
    if (section == 1) launcher.set_channel_locked("beta");
  });
  auto result = fetch_config(launcher, ctx, "live");
  // Being overtaken by a channel switch is not an error: the call succeeds and its result is
  // simply not stored.
  EXPECT_TRUE(result.has_value());
  const auto state = launcher.state();
  EXPECT_EQ(state.channel, "beta");
  EXPECT_FALSE(state.config);
  EXPECT_FALSE(state.offline);
  // Free disk space is read only when a refresh is stored, so it stays unset here.
  EXPECT_FALSE(state.disk_free);
  EXPECT_EQ(launcher.snapshot_wakes, 1);  // only the loading mark of the guard
  EXPECT_EQ(launcher.status_wakes, 0);
  EXPECT_EQ(launcher.update_checks, 0);

  // A refresh for a channel that is not selected does nothing at all.
  launcher.on_section({});
  // Drops the request made above, so the check for no requests covers only the next call. The
  // launcher is still on beta, which makes live the channel that is not selected.
  svc.clear_requests();
  EXPECT_TRUE(fetch_config(launcher, ctx, "live").has_value());
  EXPECT_TRUE(svc.requests("/v1/config/*").empty());
  EXPECT_EQ(launcher.snapshot_wakes, 1);
}

TEST_F(RemoteConfigFetch, UnknownChannelDropsTheCacheAndTheConfiguration) {
  publish(doc());
  refresh_from_network();
  // With its document gone from the tree, the service no longer knows the channel. That is a
  // definite answer, unlike an outage.
  fs::remove(svc.tree() / "v1" / "config" / "live");
  auto result = fetch_config(launcher, ctx, "live");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "unknown_channel");
  EXPECT_EQ(result.error().message, "The live channel does not exist.");
  EXPECT_EQ(result.error().details, config_url());
  EXPECT_EQ(result.error().kind, ErrorKind::invalid_data);
  EXPECT_FALSE(result.error().retryable);
  // The one failure here that does not fall back: the cached file is deleted and the configuration
  // cleared, so a channel that was withdrawn does not live on from its old copy.
  EXPECT_FALSE(fs::exists(cache_file()));
  const auto state = launcher.state();
  EXPECT_FALSE(state.config);
  EXPECT_TRUE(state.offline);
  EXPECT_FALSE(config_from_cache(ctx, "live"));
}

TEST_F(RemoteConfigFetch, BodyThatIsNotUtf8FallsBackToTheCache) {
  publish(doc());
  refresh_from_network();
  const std::string good = doc().dump();
  // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
  // It has to be published as a raw string, since dumping a JSON value that holds it would throw.
  publish(good.substr(0, good.size() - 1) + ",\"notes_of_tomorrow\":\"caf\xe9\"}");
  auto outcome = fetch_remote_config(ctx, "live");
  // fetch_remote_config returns a value when the cache can stand in and puts the reason in its
  // error member. Callers must look at source and error, not only at has_value().
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->source, SyncSource::cache);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(*outcome->error, (Error{ErrorKind::invalid_data, "invalid_config", "The configuration is not UTF-8.", "", false}));
  EXPECT_EQ(read_cache().body, good);
}

TEST_F(RemoteConfigFetch, UnexpectedStatuses) {
  // A 304 when no cached copy was loaded, and a server failure.
  const std::vector<std::pair<int, std::string>> cases = {{304, "http_error"}, {503, "server_error"}, {403, "http_error"}};
  for (const auto& [status, code] : cases) {
    SCOPED_TRACE(status);
    svc.set_faults(JsonDoc::array({{{"path", "/v1/config/live"}, {"kind", "status"}, {"status", status}}}));
    auto result = fetch_remote_config(ctx, "live");
    // Nothing has been cached in this test, so there is no copy to fall back on and the error
    // comes back directly. A 304 ends as a plain http_error like the 403, because there is no body
    // it could confirm.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().details, "GET " + config_url());
  }
}

TEST_F(RemoteConfigFetch, CachedEtagIsSentOnlyWithAUsableBody) {
  publish(doc());
  ASSERT_TRUE(fetch_remote_config(ctx, "live").has_value());
  // The same file judged under a policy that no longer trusts its download location: it counts as absent.
  CachedConfig cached = read_cache();
  // The copy shares the cache directory and the client with ctx; only the list of allowed hosts
  // differs, so the same file is judged twice.
  RemoteContext strict = ctx;
  strict.url_policy = trust::UrlPolicy{{"elsewhere.test"}, false};
  LogCapture capture;
  svc.clear_requests();
  // The file is well formed and merely refused by the policy, so it is not set aside as corrupt
  // the way a malformed one is.
  EXPECT_FALSE(config_from_cache(strict, "live"));
  auto refused = fetch_remote_config(strict, "live");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "untrusted_url");
  const auto requests = svc.requests("/v1/config/live");
  ASSERT_EQ(requests.size(), 1u);
  // Sending the ETag could bring a 304 that confirms a body this context may not use, so the
  // request has to ask for the full document.
  EXPECT_FALSE(requests[0]["headers"].contains("if-none-match"));
  // rfind with position 0 can match only at the start of the line, which makes this a prefix check
  // that leaves the details at the end open.
  EXPECT_EQ(capture.lines_of("tamberol_core::remote").at(0).rfind("WARN cached config for live is unusable: The server sent an untrusted download location. (untrusted_url): ", 0), 0u);
  EXPECT_EQ(read_cache(), cached);  // left for the next good download to replace

  // A cache without an etag sends no If-None-Match; a 304 still confirms the cached body.
  cached.etag.reset();
  ASSERT_TRUE(write_cached_config(cache_file(), cached).has_value());
  svc.clear_requests();
  // The fault forces the 304, since a request without If-None-Match gives the service no reason to
  // send one.
  svc.set_faults(JsonDoc::array({{{"path", "/v1/config/live"}, {"kind", "status"}, {"status", 304}}}));
  clock->advance(std::chrono::seconds(30));
  auto confirmed = fetch_remote_config(ctx, "live");
  ASSERT_TRUE(confirmed.has_value()) << error_text(confirmed.error());
  EXPECT_EQ(confirmed->source, SyncSource::network);
  EXPECT_EQ(read_cache(), (CachedConfig{std::nullopt, clock->unix_ms(), cached.body}));
  EXPECT_FALSE(svc.requests("/v1/config/live").at(0)["headers"].contains("if-none-match"));
}

TEST_F(RemoteConfigFetch, HandEditedEtagThatCannotBeSentIsTreatedAsAbsent) {
  publish(doc());
  ASSERT_TRUE(fetch_remote_config(ctx, "live").has_value());
  const CachedConfig good = read_cache();
  // JSON can hold all three values, so the file reads well, but a header cannot carry them: the
  // first has a line break that would begin another header, the second a control character, the
  // third bytes outside ASCII.
  for (const char* etag : {"\"x\"\r\nX-Injected: 1", "\"\x7f\"", "\"caf\xc3\xa9\""}) {
    SCOPED_TRACE(etag);
    CachedConfig edited = good;
    edited.etag = etag;
    ASSERT_TRUE(write_cached_config(cache_file(), edited).has_value());
    svc.clear_requests();
    LogCapture capture;
    clock->advance(std::chrono::seconds(30));
    auto outcome = fetch_remote_config(ctx, "live");
    ASSERT_TRUE(outcome.has_value()) << error_text(outcome.error());
    EXPECT_EQ(outcome->source, SyncSource::network);
    EXPECT_FALSE(outcome->error);
    const auto requests = svc.requests("/v1/config/live");
    // A single request shows that the ETag is judged before sending, not after a failed attempt.
    // Only the ETag is given up; the fetch goes on to a normal network result.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]["headers"].contains("if-none-match"));
    EXPECT_FALSE(requests[0]["headers"].contains("x-injected"));
    EXPECT_EQ(read_cache(), (CachedConfig{good.etag, clock->unix_ms(), good.body}));  // the answer's own ETag
    EXPECT_TRUE(capture.contains("WARN", "tamberol_core::remote", "cached ETag for live cannot be sent; asking without it"));
  }
  // A 304 all the same confirms the cached body; the ETag that cannot be sent is not kept.
  CachedConfig edited = good;
  edited.etag = "\"x\"\n";
  ASSERT_TRUE(write_cached_config(cache_file(), edited).has_value());
  svc.set_faults(JsonDoc::array({{{"path", "/v1/config/live"}, {"kind", "status"}, {"status", 304}}}));
  auto confirmed = fetch_remote_config(ctx, "live");
  ASSERT_TRUE(confirmed.has_value()) << error_text(confirmed.error());
  // edited still carries the fetched_at of good, 3 * 30 = 90 seconds behind the clock after the
  // loop, so the matching time proves that the file was rewritten.
  EXPECT_EQ(read_cache(), (CachedConfig{std::nullopt, clock->unix_ms(), good.body}));
}

}  // namespace
}  // namespace tamberol::core
