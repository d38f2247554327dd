/*
 * Runs fetch_manifest against a local HTTPS server that fails a chosen number of times before it
 * delivers. The fixture makes a test certificate authority, serve() sets up the answers and starts
 * the server, and fetch() builds a client that trusts that authority. Request counts and recorded
 * waits then show how often the download was tried and how long it would have paused. The
 * remaining tests check the back-off bounds, the comparison of a manifest with its release, and
 * the error for a game that is not installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/install/manifest_download.h"
#include "core/platform/target.h"
#include "core/tests/support/https_test_server.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

using testing::HttpsTestServer;
using testing::LogCapture;
using testing::TempDir;

// Records the back-off waits instead of waiting them out; can cancel the job during a chosen wait.
class RecordingSleeper final : public runtime::Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
    std::lock_guard lock(mutex);
    waits.push_back(d.count());
    // The wait is recorded before the comparison, so cancel_at counts from one: 1 cancels during
    // the first wait. Both cancel fields have to be set together.
    if (cancel_at && waits.size() == *cancel_at) {
      cancel_at_token->cancel();
    }
    return !stop.stop_requested();
  }
  std::mutex mutex;
  std::vector<int64_t> waits;
  std::optional<size_t> cancel_at;
  std::optional<runtime::CancelToken> cancel_at_token;
};

class ManifestDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = devcerts::make_test_ca(dir_.path());
    ASSERT_TRUE(ca) << error_text(ca.error());
    ca_ = std::move(*ca);
    server_ = std::make_unique<HttpsTestServer>(ca_);
    // The digest only has to give a fixed file name here. The served bodies do not hash to it, and
    // fetch_manifest still returns them.
    digest_.fill(0x5a);
    path_ = "/files/manifests/" + to_hex(digest_) + ".json";
  }

  // The server answers the manifest path with the given statuses in turn, then 200 with body.
  void serve(std::vector<int> statuses, std::string body) {
    server_->routes().Get(path_, [this, statuses, body](const httplib::Request&, httplib::Response& res) {
      // Counts each request, including those answered with an error. With {503, 503, 503},
      // requests 0 to 2 fail and request 3 gets the body. The counter is atomic because the
      // handler runs on a server thread while the test reads it.
      const size_t n = requests_++;
      if (n < statuses.size()) {
        res.status = statuses[n];
        res.set_content("nope", "text/plain");
        return;
      }
      res.set_content(body, "application/json");
    });
    server_->start();
  }

  // Used after serve() throughout, when the server is already listening. The recording sleeper
  // replaces real waiting, which keeps the retry tests fast.
  ManifestFetch fetch() {
    ManifestFetch f;
    f.client = http::build_download_client("t", true, http::ClientOptions{ca_.ca_cert}).value();
    f.files_base_url = server_->url("/files");
    f.sleeper = sleeper_;
    return f;
  }
  std::string url() const { return server_->url(path_); }

  TempDir dir_;
  devcerts::TestCa ca_;
  std::unique_ptr<HttpsTestServer> server_;
  Sha256 digest_{};
  std::string path_;
  std::atomic<size_t> requests_{0};
  std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
  runtime::CancelToken cancel_;
};

TEST_F(ManifestDownloadTest, RetriesServerErrorsWithGrowingBackOff) {
  serve({503, 503, 503}, "{\"manifest\":1}");
  LogCapture logs;
  auto body = fetch_manifest(fetch(), digest_, 100, cancel_);
  ASSERT_TRUE(body) << error_text(body.error());
  EXPECT_EQ(*body, "{\"manifest\":1}");
  EXPECT_EQ(requests_, 4u);
  ASSERT_EQ(sleeper_->waits.size(), 3u);
  // Each wait lies between half of a doubling limit and the limit itself: 400 to 800 ms, then 800
  // to 1600, then 1600 to 3200. The random part is why a range is checked and not a value.
  const int64_t low[] = {400, 800, 1600};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(sleeper_->waits[i], low[i]);
    EXPECT_LE(sleeper_->waits[i], 2 * low[i]);
  }
  auto warns = logs.lines_of("tamberol_core::engine");
  ASSERT_EQ(warns.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(warns[i], fmt::format("WARN manifest attempt {} failed: The Tamberol servers are having trouble. Try "
                                    "again soon. (server_error): GET {}",
                                    i + 1, url()));
  }
}

// A 404 is final after one request, while server errors use up all four attempts. There is no wait
// after the last attempt, hence one wait fewer than requests.
TEST_F(ManifestDownloadTest, FinalFailuresCarryTheManifestPrefix) {
  struct Case {
    std::vector<int> statuses;
    size_t requests;
    std::string code;
  };
  for (const Case& c : {Case{{404}, 1, "not_found"}, Case{{500, 502, 503, 504}, 4, "server_error"}}) {
    SCOPED_TRACE(c.code);
    requests_ = 0;
    // A new server for each case, since the old one still has a handler for the same path with the
    // previous list of statuses.
    server_ = std::make_unique<HttpsTestServer>(ca_);
    sleeper_->waits.clear();
    serve(c.statuses, "{}");
    auto body = fetch_manifest(fetch(), digest_, 100, cancel_);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code, c.code);
    EXPECT_EQ(body.error().details, "manifest: GET " + url());
    EXPECT_EQ(requests_, c.requests);
    EXPECT_EQ(sleeper_->waits.size(), c.requests - 1);
  }
}

TEST_F(ManifestDownloadTest, BodyIsLimitedToTheAnnouncedSize) {
  serve({}, "0123456789");
  auto exact = fetch_manifest(fetch(), digest_, 10, cancel_);
  ASSERT_TRUE(exact) << error_text(exact.error());
  // Reset so that the count below covers the oversized download alone.
  requests_ = 0;
  auto over = fetch_manifest(fetch(), digest_, 9, cancel_);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "response_too_large");
  EXPECT_TRUE(over.error().details.starts_with("manifest")) << over.error().details;
  EXPECT_EQ(requests_, 4u);  // an oversized body is retried
}

TEST_F(ManifestDownloadTest, AnnouncedSizesAboveTheCapStillStopAt8MiB) {
  // One byte above the fixed cap, yet far below the announced 64 MiB, so only the cap can refuse
  // it.
  serve({}, std::string(kManifestBodyLimit + 1, 'x'));
  ManifestFetch f = fetch();
  // An oversized body would otherwise be retried, sending more than 8 MiB each time.
  f.max_attempts = 1;
  auto body = fetch_manifest(f, digest_, 64 * 1024 * 1024, cancel_);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().code, "response_too_large");
}

TEST_F(ManifestDownloadTest, CancellingDuringBackOffStopsAtOnce) {
  serve({503, 503, 503}, "{}");
  sleeper_->cancel_at = 1;
  // A copy of the token passed to fetch_manifest; cancelling either one cancels both.
  sleeper_->cancel_at_token = cancel_;
  auto body = fetch_manifest(fetch(), digest_, 100, cancel_);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), cancelled_error());
  // The first 503 leads to the first wait, and cancelling there prevents a second request.
  EXPECT_EQ(requests_, 1u);
}

TEST(ManifestBackOff, StaysWithinItsBounds) {
  // Repeated because the result has a random part. Doubling on from the waits above would take the
  // sixth limit to 25600 ms; capping it at 15000 first gives the range of 7500 to 15000.
  for (int i = 0; i < 50; ++i) {
    EXPECT_GE(retry_backoff(6).count(), 7500);
    EXPECT_LE(retry_backoff(6).count(), 15000);  // capped before halving
    EXPECT_LE(retry_backoff(30).count(), 15000);
  }
}

TEST(ManifestPointer, EveryFieldMustMatchTheRelease) {
  manifest::Payload p;
  p.channel = "live";
  p.platform = std::string(platform::kPlatformKey);
  p.version = "1.2.3";
  p.seq = 7;
  Release release;
  release.version = "1.2.3";
  release.seq = 7;
  EXPECT_TRUE(check_manifest_pointer(p, "live", platform::kPlatformKey, release));
  release.version = "1.2.4";
  auto e = check_manifest_pointer(p, "live", platform::kPlatformKey, release);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, "manifest_pointer_mismatch");
  EXPECT_EQ(e.error().kind, ErrorKind::integrity);
  EXPECT_EQ(e.error().message, "Downloaded data failed verification.");
  EXPECT_FALSE(e.error().retryable);
  EXPECT_EQ(e.error().details, fmt::format("manifest is live/{0} 1.2.3 seq 7, expected live/{0} 1.2.4 seq 7",
                                           platform::kPlatformKey));
  // Restored so that each case below differs from the release in one field only: the channel, the
  // platform key or the sequence number.
  release.version = "1.2.3";
  for (auto [channel, key, seq] : {std::tuple{"beta", platform::kPlatformKey, 7ull},
                                   std::tuple{"live", std::string_view("other-x86"), 7ull},
                                   std::tuple{"live", platform::kPlatformKey, 8ull}}) {
    release.seq = seq;
    EXPECT_FALSE(check_manifest_pointer(p, channel, key, release));
  }
}

TEST(NotInstalled, IsItsOwnKind) {
  const Error e = not_installed_error();
  EXPECT_EQ(e.kind, ErrorKind::not_installed);
  EXPECT_EQ(error_text(e), "The game is not installed yet. (not_installed)");
  EXPECT_FALSE(e.retryable);
}

}  // namespace
}  // namespace tamberol::core
