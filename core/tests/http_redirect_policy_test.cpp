/*
 * Checks that the HTTP client follows redirects only to hosts its URL policy lists, with two sets
 * of tests. The first runs the client between two loopback servers: the front answers with
 * redirects, and the back counts the requests that reach it, so a refusal is known to come before
 * any request there. The second sends the launcher's configuration, status, manifest and chunk
 * requests through a redirecting front to the local operator service and reads that service's
 * request log. In both, the servers share one test CA that the clients trust, so the policy
 * decides, not TLS.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/client.h"
#include "core/http/read_body.h"
#include "core/install/manifest_download.h"
#include "core/install/staging.h"
#include "core/manifest/verify.h"
#include "core/remote/fetch_config.h"
#include "core/remote/fetch_status.h"
#include "core/runtime/blocking_pool.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/fake_launcher_state.h"
#include "core/tests/support/https_test_server.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::TempDir;

// The operators' names; other.localhost and 127.0.0.1 reach the same loopback servers but are not on it.
const trust::UrlPolicy kPolicy{{"cdn.localhost", "files.localhost"}, false};

std::string origin(std::string_view host, int port) { return fmt::format("https://{}:{}", host, port); }

// Ends each pause at once and returns false only when a stop was already requested, so fetches and
// installs run without real waits.
class InstantSleeper final : public runtime::Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

// The client's own rules, between a server at an allowlisted name and a second one that the test reaches
// by an allowlisted name or by names off the list.
class RedirectRules : public ::testing::Test {
 protected:
  // The back server starts here because its port goes into the redirect targets that the tests
  // register before they start the front one.
  void SetUp() override {
    ca_ = devcerts::make_test_ca(dir_.path()).value();
    front_ = std::make_unique<HttpsTestServer>(ca_);
    back_ = std::make_unique<HttpsTestServer>(ca_);
    // The reply repeats the method and the install header, so the body a test gets shows what
    // survived the redirect.
    back_->routes().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
      ++back_hits_;
      res.set_content("GET " + req.get_header_value("X-Tamberol-Install"), "text/plain");
    });
    back_->routes().Post("/final", [&](const httplib::Request& req, httplib::Response& res) {
      ++back_hits_;
      res.set_content("POST " + req.body, "text/plain");
    });
    back_->start();
  }

  // A path of the front server that answers with a redirect to target.
  std::string redirecting(const std::string& target, int status = 302) {
    // A fresh path per call, /go/0, /go/1 and so on, lets one test hold many redirects side by
    // side.
    const std::string path = "/go/" + std::to_string(routes_++);
    // The handler runs after this function has returned, so it keeps its own copies of target and
    // status.
    auto handler = [target, status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(target, status);
    };
    front_->routes().Get(path, handler);
    front_->routes().Post(path, handler);
    return path;
  }
  std::string front(std::string_view path) const { return origin("cdn.localhost", front_->port()) + std::string(path); }
  std::string back(std::string_view host, std::string_view path = "/final") const {
    return origin(host, back_->port()) + std::string(path);
  }
  http::Client client(trust::UrlPolicy policy = kPolicy) const {
    return http::build_api_client("TamberolLauncher/test (linux-x86_64)", true,
                                  http::ClientOptions{ca_.ca_cert, std::move(policy)})
        .value();
  }

  // Declared before the servers so that it is destroyed after them; the CA is made in this folder.
  TempDir dir_;
  devcerts::TestCa ca_;
  std::unique_ptr<HttpsTestServer> front_;
  std::unique_ptr<HttpsTestServer> back_;
  // Atomic because the handlers count on the server's threads while the test reads it.
  std::atomic<int> back_hits_{0};
  int routes_ = 0;
};

// Reads up to 64 KiB; value() throws on a failed read, which fails the test at that point.
std::string body_of(http::Response response) {
  return http::read_body_limited(std::move(response), 1 << 16, "test").value();
}

TEST_F(RedirectRules, TargetsOffTheAllowlistAreRefusedBeforeAnyRequestReachesThem) {
  struct Case {
    std::string target;
    std::string refusal;  // the cause after "redirect to {shown} refused: "
    std::string shown;    // the target as the details name it
  };
  // A target is resolved against the address that sent it before it is judged: the last one, which
  // starts with //, takes https from the front and is then refused for its host. An address
  // literal is refused as such, whatever server it leads to.
  const std::vector<Case> cases = {
      {back("other.localhost"), "host is not allowlisted", back("other.localhost")},
      {back("127.0.0.1"), "host must be a domain name", back("127.0.0.1")},
      {back("[::1]"), "host must be a domain name", back("[::1]")},
      {"http://files.localhost:" + std::to_string(back_->port()) + "/final", "scheme must be https",
       "http://files.localhost:" + std::to_string(back_->port()) + "/final"},
      // Credentials and a token in the query stay out of the details.
      {origin("user:pw@files.localhost", back_->port()) + "/final", "credentials are not allowed",
       back("files.localhost")},
      {back("other.localhost", "/final?token=s3cret"), "host is not allowlisted", back("other.localhost")},
      {"//other.localhost:" + std::to_string(back_->port()) + "/final", "host is not allowlisted",
       back("other.localhost")},
  };
  // paths[i] redirects to cases[i].target, so the two lists must stay in step.
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(redirecting(c.target));
  front_->start();
  const http::Client launcher = client();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.target);
    auto response = launcher.send(http::Request::get(front(paths[i])).header("X-Tamberol-Install", "id-1"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, "unexpected_redirect");
    EXPECT_EQ(response.error().kind, ErrorKind::server);
    EXPECT_EQ(response.error().message, "The server sent an unexpected redirect.");
    // The comparison covers the whole text, so a password or token left in it would fail here. The
    // request is named by the front's address, the redirect by the shortened target.
    EXPECT_EQ(response.error().details, "error sending request for " + front(paths[i]) + ": redirect to " + c.shown +
                                            " refused: " + c.refusal);
  }
  // Zero hits after seven redirects: the client judged each target before it sent a request there.
  EXPECT_EQ(back_hits_, 0);

  // A client given no policy follows no redirect at all.
  auto unlisted = client(trust::UrlPolicy{}).send(http::Request::get(front(redirecting(back("files.localhost")))));
  // files.localhost is on kPolicy's list, so the refusal comes from the empty policy and not from
  // the host.
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().code, "unexpected_redirect");
  EXPECT_EQ(back_hits_, 0);
}

TEST_F(RedirectRules, TargetsOnTheAllowlistAreFollowedWithinTheLimit) {
  // Host names match without regard to case, and the final address is reported in lower case
  // without the fragment: FILES.localhost:PORT/final#part comes back as
  // files.localhost:PORT/final.
  const std::string to_back = redirecting(back("FILES.localhost") + "#part");
  const std::string relative = redirecting("/here");
  front_->routes().Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("here", "text/plain");
  });
  // Counts down one step per redirect and leaves for /here at 0, so /chain/N costs N + 1
  // redirects.
  front_->routes().Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1].str());
    res.set_redirect(left == 0 ? "/here" : "/chain/" + std::to_string(left - 1));
  });
  // A 307 repeats the method and the body at the new address, while a 302 after a POST goes on as
  // a GET.
  const std::string keeps_post = redirecting(back("files.localhost"), 307);
  const std::string post_to_get = redirecting(back("files.localhost"), 302);
  front_->start();
  const http::Client launcher = client();

  auto followed = launcher.send(http::Request::get(front(to_back)).header("X-Tamberol-Install", "id-1"));
  ASSERT_TRUE(followed) << error_text(followed.error());
  EXPECT_EQ(followed->url(), back("files.localhost"));
  EXPECT_EQ(body_of(std::move(*followed)), "GET id-1");
  EXPECT_EQ(back_hits_, 1);

  auto same_host = launcher.send(http::Request::get(front(relative)));
  ASSERT_TRUE(same_host) << error_text(same_host.error());
  EXPECT_EQ(same_host->url(), front("/here"));
  EXPECT_EQ(body_of(std::move(*same_host)), "here");

  // /chain/9 answers with ten redirects, /chain/10 with eleven.
  auto ten = launcher.send(http::Request::get(front("/chain/9")));
  ASSERT_TRUE(ten) << error_text(ten.error());
  EXPECT_EQ(body_of(std::move(*ten)), "here");
  auto eleven = launcher.send(http::Request::get(front("/chain/10")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().code, "unexpected_redirect");
  // The text names the address that sent the redirect over the limit, not the one first asked for:
  // ten redirects lead from /chain/10 to /chain/0, and the eleventh is refused there.
  EXPECT_EQ(eleven.error().details, "error sending request for " + front("/chain/0") + ": more than 10 redirects");

  auto post = launcher.send(http::Request::post(front(keeps_post), "text/plain", "body"));
  ASSERT_TRUE(post) << error_text(post.error());
  EXPECT_EQ(body_of(std::move(*post)), "POST body");
  auto get = launcher.send(http::Request::post(front(post_to_get), "text/plain", "body"));
  ASSERT_TRUE(get) << error_text(get.error());
  EXPECT_EQ(body_of(std::move(*get)), "GET ");

  // A request that follows none refuses even a redirect the policy would allow.
  http::Request refusing = http::Request::post(front(keeps_post), "application/json", "{\"password\":\"p\"}");
  // The same client followed keeps_post above, so only this setting can cause the refusal.
  refusing.redirects = http::Redirects::refuse;
  auto refused = launcher.send(refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unexpected_redirect");
  EXPECT_EQ(refused.error().details, "error sending request for " + front(keeps_post) +
                                         ": HTTP 307 redirect refused: this request follows no redirects");
  // Three in all: the first GET, the 307 and the 302. A fourth would mean that the refused body
  // was sent on.
  EXPECT_EQ(back_hits_, 3);
}

// The configuration, status, manifest and chunk requests, sent to an allowlisted front that redirects every
// request to the local operator service, which holds a published release.
class LauncherRequestRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.running());
    auto ca = devcerts::find_test_ca(svc.dir() / "certs");
    ASSERT_TRUE(ca);
    // Uses the service's own CA, so the one CA file given to the clients covers both ends of the
    // redirect.
    front = std::make_unique<HttpsTestServer>(*ca);
    // Answers before a route is looked up, so every path is redirected; the path stays the same
    // and only the origin changes.
    front->routes().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_redirect(redirect_origin + req.path);
      return httplib::Server::HandlerResponse::Handled;
    });
    front->start();
    const std::string front_origin = origin("cdn.localhost", front->port());

    testing::TestRelease release;
    release.chunk_size = 1024;
    release.files = testing::sample_game(0, release.chunk_size);
    auto published = testing::publish_test_release(svc.tree(), front_origin + "/files", work / "games", release, key);
    ASSERT_TRUE(published) << error_text(published.error());
    manifest_sha256 = sha256_from_hex(published->manifest_sha256).value();
    manifest_size = published->manifest_size;
    const std::vector<trust::TrustedKey> keys{testing::trusted_key_of(key)};
    // Verified straight from the published bytes, so the chunk request does not depend on the
    // manifest download.
    manifest = std::make_shared<const manifest::VerifiedManifest>(
        manifest::verify_manifest(published->manifest, manifest_sha256, keys).value());

    const http::ClientOptions options{svc.ca_file(), kPolicy};
    api = http::build_api_client("TamberolLauncher/test (linux-x86_64)", true, options).value();
    download = http::build_download_client("TamberolLauncher/test (linux-x86_64)", true, options).value();

    remote.cache_dir = work / "cache";
    fs::create_directories(remote.cache_dir);
    remote.api_client = api;
    remote.cdn_base = front_origin;
    remote.url_policy = kPolicy;
    remote.install_id = [] { return std::string("5c3e8f0e-8f7a-4d3b-9a51-0c1f0e2d3b4a"); };
    auto config = std::make_shared<RemoteConfig>();
    config->channel = "live";
    config->files_base_url = front_origin + "/files";
    launcher.set_config(CurrentConfig{config, 1, SyncSource::network});
  }

  struct Sent {
    std::string name;
    std::string service_paths;  // the paths that reach the service when the redirect is followed
    std::function<Status()> send;
  };
  // Each entry wraps one launcher call and reduces its result to a Status, so one loop can test
  // them all. The functions use this fixture's members and must not outlive it.
  std::vector<Sent> requests() {
    return {
        {"configuration", "/v1/config/live",
         [this]() -> Status {
           auto loaded = fetch_remote_config(remote, "live");
           if (!loaded) return fail(loaded.error());
           return {};
         }},
        {"status", "/files/status/*", [this] { return fetch_server_status(launcher, remote, true); }},
        {"manifest", "/files/manifests/*",
         [this]() -> Status {
           ManifestFetch fetch{download, remote.cdn_base + "/files", 6, std::make_shared<InstantSleeper>()};
           auto bytes = fetch_manifest(fetch, manifest_sha256, manifest_size, {});
           if (!bytes) return fail(bytes.error());
           return {};
         }},
        {"chunks", "/files/chunks/*",
         [this]() -> Status {
           InstallContext ctx;
           // A new data folder per run, root-0, root-1, root-2, so that nothing left by an earlier
           // run can spare the downloads.
           ctx.dirs = DataDirs::from_root(work / fmt::format("root-{}", runs++));
           ctx.files_base_url = remote.cdn_base + "/files";
           ctx.client = download;
           ctx.progress = std::make_shared<TaskProgress>();
           ctx.concurrency = 4;
           ctx.pool = pool;
           ctx.sleeper = std::make_shared<InstantSleeper>();
           StagingOptions options;
           // Reports 1 TiB free, so the result does not depend on the machine's disk.
           options.free_bytes = [](const fs::path&) -> platform::OsResult<uint64_t> { return uint64_t{1} << 40; };
           auto staged = install_build({}, ctx, manifest, "live", options);
           if (!staged) return fail(staged.error());
           return {};
         }},
    };
  }

  testing::DevService svc;
  TempDir work;
  devtools::SigningKey key = testing::make_test_key();
  std::unique_ptr<HttpsTestServer> front;
  // Guards redirect_origin, which the test changes while the front's threads may read it.
  std::mutex mutex;
  std::string redirect_origin;  // where the front sends every request

  void redirect_to(std::string target) {
    std::lock_guard lock(mutex);
    redirect_origin = std::move(target);
  }
  Sha256 manifest_sha256{};
  uint64_t manifest_size = 0;
  std::shared_ptr<const manifest::VerifiedManifest> manifest;
  http::Client api;
  http::Client download;
  RemoteContext remote;
  testing::FakeLauncherState launcher;
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(4, 64);
  int runs = 0;
};

TEST_F(LauncherRequestRedirects, StayOnTheAllowlist) {
  for (const auto& request : requests()) {
    SCOPED_TRACE(request.name);
    for (const std::string host : {"other.localhost", "127.0.0.1"}) {
      SCOPED_TRACE(host);
      const std::string to = origin(host, svc.port());
      redirect_to(to);
      // Empties the log so that what is read below belongs to this one send.
      svc.clear_requests();
      Status sent = request.send();
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().code, "unexpected_redirect");
      // Only the origin is compared, since the path after it differs from request to request.
      EXPECT_NE(sent.error().details.find("redirect to " + to + "/"), std::string::npos)
          << sent.error().details;
      EXPECT_TRUE(svc.requests().empty());
    }

    redirect_to(origin("files.localhost", svc.port()));
    svc.clear_requests();
    Status sent = request.send();
    ASSERT_TRUE(sent) << error_text(sent.error());
    // A request in the log proves that the redirect was followed and that the result did not come
    // from local data alone.
    EXPECT_FALSE(svc.requests(request.service_paths).empty());
  }
}

}  // namespace
}  // namespace tamberol::core
