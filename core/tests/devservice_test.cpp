/*
 * Checks a test certificate authority and a local HTTPS service by sending them real requests and
 * comparing the replies, and in many tests the service's own request log, with what was
 * configured. The fixture gives each of its tests a new service, signing key, work folder and
 * client; a test publishes or configures first, sends requests in a fixed order, then reads the
 * log by index, so adding or moving a request shifts the later entries. The tests need loopback
 * networking, and the update feed test also needs the minisign program on the PATH. The last test
 * forks a child to see that the service does not outlive the process that started it.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/base64/base64.h"
#include "core/http/client.h"
#include "core/platform/target.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"
#include "tools/publish/publisher.h"
#include "tools/devcerts/test_ca.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Body callback for curl: out is the std::string given as CURLOPT_WRITEDATA. It appends, because
// one body can arrive in several pieces, so a caller that reuses the string must clear it first.
// Returning fewer bytes than were given would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET url trusting only ca_file; "resolve" maps a host:port to an address as curl's RESOLVE option does.
CURLcode curl_get(const std::string& url, const std::string& ca_file, std::string* body,
                  const std::string& resolve = "") {
  CURL* h = curl_easy_init();
  // An empty resolve leaves the list null, which curl_slist_free_all accepts, so the clean-up
  // below needs no branch.
  curl_slist* res = resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  if (res != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, res);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // curl does not copy the list, so it is freed only after the transfer is over and the handle is
  // gone.
  curl_slist_free_all(res);
  return rc;
}

// Serves one page over TLS with the generated certificate, then varies the host name and the
// trusted CA. Each request ends at the same loopback port, so a refusal can only come from
// verifying the certificate.
TEST(TestCa, ServerCertificateVerifiesForLoopbackNamesOnly) {
  TempDir dir;
  auto ca = devcerts::make_test_ca(dir.path() / "ca", {"extra.test"});
  ASSERT_TRUE(ca.has_value()) << ca.error().details;
  EXPECT_NE(ca->ca_cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  // Looking the CA up in the same folder must give back the certificate just made, not a new one.
  auto found = devcerts::find_test_ca(dir.path() / "ca");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ca_cert_pem, ca->ca_cert_pem);

  httplib::SSLServer server(ca->server_cert.c_str(), ca->server_key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  // The port is chosen and bound before the thread starts, so its number is known here and the
  // first request cannot come ahead of the socket.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread runner([&] { server.listen_after_bind(); });
  const std::string p = std::to_string(port);

  // These names are reached without a resolve entry, unlike extra.test below. The body is declared
  // inside the loop because collect appends: a shared string would hold "hihi" on the second pass.
  for (const std::string host : {"127.0.0.1", "localhost", "cdn.localhost", "api.localhost"}) {
    std::string body;
    EXPECT_EQ(curl_get("https://" + host + ":" + p + "/hello", ca->ca_cert.string(), &body), CURLE_OK) << host;
    EXPECT_EQ(body, "hi") << host;
  }
  std::string body;
  // The resolve entry has the form host:port:address, for example extra.test:40000:127.0.0.1. It
  // changes only where curl connects; the certificate is still checked against extra.test, the
  // additional name passed to make_test_ca.
  EXPECT_EQ(curl_get("https://extra.test:" + p + "/hello", ca->ca_cert.string(), &body,
                     "extra.test:" + p + ":127.0.0.1"),
            CURLE_OK);
  // A name the certificate does not carry, and a CA that did not sign it, are refused.
  EXPECT_EQ(curl_get("https://example.com:" + p + "/hello", ca->ca_cert.string(), &body,
                     "example.com:" + p + ":127.0.0.1"),
            CURLE_PEER_FAILED_VERIFICATION);
  auto other = devcerts::make_test_ca(dir.path() / "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(curl_get("https://127.0.0.1:" + p + "/hello", other->ca_cert.string(), &body),
            CURLE_PEER_FAILED_VERIFICATION);

  // stop makes listen_after_bind return; without it the join would wait for good. The thread uses
  // the server by reference, so it must end before the server is destroyed.
  server.stop();
  runner.join();
}

// ---- HTTP helpers over a plain curl easy handle, trusting only the service's test CA ----

struct Reply {
  // The transfer result is kept apart from the HTTP status, since a reply can start well and still
  // break off: a dropped body gives CURLE_PARTIAL_FILE although a status had arrived.
  CURLcode rc = CURLE_OK;
  // Stays 0 when no response was received.
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Header callback for curl, which hands over one complete header line at a time. The line is cut
// at its first colon, so a Date value keeps the colons of its time. The status line and the blank
// line at the end have no colon and are skipped. If a name comes twice, the later value replaces
// the earlier one.
size_t collect_header(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, so they are stored in lower case and tests must look them
    // up that way, as in "etag". The unsigned char parameter keeps tolower defined for bytes above
    // 127.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  // The full size is returned for skipped lines too, because any other count would end the
  // transfer with an error.
  return size * n;
}

// Owns one curl handle and uses it for request after request, so connections can be kept alive
// between them. One handle must not be used by two threads at once; the parallel test below
// therefore makes its own.
class Http {
 public:
  explicit Http(std::string ca) : ca_(std::move(ca)), h_(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(h_); }
  // A copy would hold the same handle, and both destructors would clean it up.
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Sends a GET, or a POST when post is given, and waits for the whole reply. Failures are not
  // reported to the test here; the caller reads them from rc and status.
  Reply request(const std::string& url, const std::vector<std::string>& headers = {}, const std::string* post = nullptr) {
    Reply r;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    // Must come before the options: the handle still holds pointers into the previous call's Reply
    // and header list, and perhaps a POST body that would turn the next GET into a POST. The reset
    // drops options but keeps open connections.
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 60L);
    // POSTFIELDS also switches the method to POST. curl keeps only the pointer, so the string must
    // live until the transfer ends; the explicit size lets the body contain zero bytes.
    if (post != nullptr) {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, post->c_str());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    r.rc = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
    // The handle refers to this list during the transfer, so it is freed only now.
    curl_slist_free_all(list);
    return r;
  }

 private:
  std::string ca_;
  CURL* h_;
};

// Member order matters: http takes its CA file from svc, so svc must be declared first.
// Destruction runs in reverse, which closes the client before the service and removes the work
// folder last.
class DevServiceTest : public ::testing::Test {
 protected:
  TempDir work;
  DevService svc;
  devtools::SigningKey key = make_test_key();
  Http http{svc.ca_file().string()};

  // Publishes a release into the tree that the service serves, with download addresses under
  // /files. A failure is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value; the caller then gets an empty result and goes on.
  devtools::PublishResult publish(TestRelease r = {}) {
    auto res = publish_test_release(svc.tree(), svc.origin() + "/files", work.path(), r, key);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().details);
    return res.value_or(devtools::PublishResult{});
  }
  // Builds a chunk's address from its hash in the manifest. Chunks are spread over folders named
  // by the first two hex digits, so a hash starting ab12 gives /files/chunks/ab/ab12....zst.
  std::string chunk_url(const devtools::PublishResult& res, size_t file_index = 0, size_t chunk_index = 0) {
    json payload = payload_of(res.manifest);
    std::string hex = payload["files"][file_index]["chunks"][chunk_index]["sha256"];
    return svc.origin() + "/files/chunks/" + hex.substr(0, 2) + "/" + hex + ".zst";
  }
  // The manifest is JSON whose "payload" field holds a second JSON document in base64, so it is
  // parsed twice: once for the envelope and once for the decoded bytes.
  static json payload_of(const std::string& manifest) {
    auto bytes = core::base64_decode(json::parse(manifest)["payload"].get<std::string>());
    return json::parse(bytes->begin(), bytes->end());
  }
};

// Fetches the same configuration three times: without an ETag, with the current one and with a
// different one. Only the matching ETag may give an empty 304. The first two requests go through
// the launcher's client and the third through plain curl.
TEST_F(DevServiceTest, ConfigurationIsServedWithAnEtagAndAnswers304ToIt) {
  ASSERT_TRUE(svc.running());
  auto res = publish();
  const std::string url = svc.origin() + "/v1/config/live";
  // The launcher's own API client, trusting the service's CA.
  auto client = core::http::build_api_client(core::http::user_agent("0.1.0", core::platform::kPlatformKey), true,
                                             {.extra_ca_file = svc.ca_file()});
  ASSERT_TRUE(client.has_value()) << core::error_text(client.error());
  // Turns a response of the launcher's client into a Reply so that both clients are checked alike.
  // Only the ETag and Date headers are copied over, and a failed send leaves the status at 0.
  auto fetch = [&](core::http::Request req) {
    Reply r;
    auto resp = client->send(req);
    if (!resp) {
      ADD_FAILURE() << core::error_text(resp.error());
      return r;
    }
    r.status = resp->status();
    if (auto tag = resp->header("ETag")) r.headers["etag"] = std::string(*tag);
    if (auto date = resp->header("Date")) r.headers["date"] = std::string(*date);
    auto ok = resp->read_body([&](std::string_view piece) -> core::Status {
      r.body.append(piece);
      return {};
    });
    EXPECT_TRUE(ok.has_value());
    return r;
  };
  Reply first = fetch(core::http::Request::get(url).header("X-Tamberol-Install", "6f1c1c1e-0000-4000-8000-000000000001"));
  EXPECT_EQ(first.status, 200);
  json config = json::parse(first.body);
  EXPECT_EQ(config["files_base_url"], svc.origin() + "/files");
  EXPECT_EQ(config["release"]["platforms"][std::string(core::platform::kPlatformKey)]["manifest_sha256"],
            res.manifest_sha256);
  ASSERT_TRUE(first.headers.contains("etag"));
  EXPECT_TRUE(first.headers.contains("date"));
  const std::string etag = first.headers["etag"];

  Reply second = fetch(core::http::Request::get(url).header("If-None-Match", etag));
  EXPECT_EQ(second.status, 304);
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(second.headers["etag"], etag);
  // An ETag that does not match must bring the full answer again.
  Reply other = http.request(url, {"If-None-Match: \"something-else\""});
  EXPECT_EQ(other.status, 200);

  // Manifest and status by their addresses; a path out of the tree is not served.
  EXPECT_EQ(http.request(svc.origin() + "/files/manifests/" + res.manifest_sha256 + ".json").body, res.manifest);
  EXPECT_EQ(http.request(svc.origin() + "/files/status/live.json").status, 200);
  EXPECT_EQ(http.request(svc.origin() + "/v1/config/beta").status, 404);
  EXPECT_EQ(http.request(svc.origin() + "/files/%2e%2e/%2e%2e/service-config.json").status, 404);

  auto log = svc.requests("/v1/config/live");
  // Only the three requests for this path count; the manifest, status and beta requests go to
  // other addresses. The entries are in the order of sending: 200, 304, 200.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["headers"]["x-tamberol-install"], "6f1c1c1e-0000-4000-8000-000000000001");
  EXPECT_TRUE(log[0]["headers"]["user-agent"].get<std::string>().starts_with("TamberolLauncher/0.1.0"));
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["bytes"], first.body.size());
  EXPECT_EQ(log[1]["headers"]["if-none-match"], etag);
  EXPECT_EQ(log[1]["status"], 304);
  EXPECT_EQ(log[1]["bytes"], 0);
  EXPECT_EQ(log[2]["status"], 200);
}

// Queues one rule for each kind of fault on the same path and sends requests one by one. Each
// takes the first rule with uses left, so the order of the requests below must follow the order of
// the rules.
TEST_F(DevServiceTest, EachFaultKindHappensAsConfiguredAndIsLogged) {
  auto res = publish();
  const std::string url = chunk_url(res, 2);  // data/level1.pak: incompressible, 64 KiB chunks
  Reply clean = http.request(url);
  ASSERT_EQ(clean.status, 200);
  const size_t n = clean.body.size();
  // Makes sure that the offsets used below, 100, 10 and 5, lie inside the body.
  ASSERT_GT(n, 1000u);

  svc.set_faults(json::array({
      {{"path", "/files/chunks/*"}, {"kind", "status"}, {"status", 503}, {"count", 2}},
      {{"path", "/files/chunks/*"}, {"kind", "drop"}, {"after_bytes", 100}, {"count", 1}},
      {{"path", "/files/chunks/*"}, {"kind", "truncate"}, {"after_bytes", 10}, {"count", 1}},
      {{"path", "/files/chunks/*"}, {"kind", "extend"}, {"extra_bytes", 3}, {"count", 1}},
      {{"path", "/files/chunks/*"}, {"kind", "extend"}, {"extra_bytes", 3}, {"chunked", true}, {"count", 1}},
      {{"path", "/files/chunks/*"}, {"kind", "corrupt"}, {"offset", 5}, {"count", 1}},
      {{"path", "/files/chunks/*"}, {"kind", "slow"}, {"rate", 4 * 1024 * 1024}, {"count", 1}},
  }));
  // Forgets the clean request above, so that log[0] is the first faulty one.
  svc.clear_requests();
  Reply s1 = http.request(url), s2 = http.request(url);
  EXPECT_EQ(s1.status, 503);
  EXPECT_EQ(s2.status, 503);
  // The full length is announced but only 100 bytes follow, so curl sees the body end too early.
  // The log shows both numbers: length n, bytes 100.
  Reply drop = http.request(url);
  EXPECT_EQ(drop.rc, CURLE_PARTIAL_FILE);
  EXPECT_EQ(drop.body.size(), 100u);
  // Unlike drop, the announced length is shortened too, to 10. curl therefore reports success, and
  // only comparing the content shows that bytes are missing.
  Reply trunc = http.request(url);
  EXPECT_EQ(trunc.rc, CURLE_OK);
  EXPECT_EQ(trunc.body, clean.body.substr(0, 10));
  Reply longer = http.request(url);
  EXPECT_EQ(longer.body.size(), n + 3);
  EXPECT_EQ(longer.body.substr(0, n), clean.body);
  // The same three extra bytes, but in chunked encoding: no Content-Length tells the client the
  // size in advance, and the log has a null length.
  Reply chunked = http.request(url);
  EXPECT_EQ(chunked.body.size(), n + 3);
  EXPECT_FALSE(chunked.headers.contains("content-length"));
  // The size stays right and byte 5 differs, while everything from byte 6 on is unchanged, so
  // neither the length nor the transfer result gives the damage away.
  Reply corrupt = http.request(url);
  EXPECT_EQ(corrupt.body.size(), n);
  EXPECT_NE(corrupt.body[5], clean.body[5]);
  EXPECT_EQ(corrupt.body.substr(6), clean.body.substr(6));
  Reply slow = http.request(url);
  EXPECT_EQ(slow.body, clean.body);
  Reply after = http.request(url);  // every rule used up
  EXPECT_EQ(after.body, clean.body);

  auto log = svc.requests("/files/chunks/*");
  // Two status replies, six other faults and one clean request make nine.
  ASSERT_EQ(log.size(), 9u);
  const std::vector<json> expected = {"status", "status", "drop", "truncate", "extend", "extend", "corrupt", "slow", nullptr};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log[i]["fault"], expected[i]) << i;
  EXPECT_EQ(log[0]["status"], 503);
  EXPECT_EQ(log[2]["bytes"], 100);
  EXPECT_EQ(log[2]["length"], n);
  EXPECT_EQ(log[2]["complete"], false);
  EXPECT_EQ(log[3]["length"], 10);
  EXPECT_EQ(log[4]["length"], n + 3);
  EXPECT_EQ(log[5]["length"], nullptr);
  EXPECT_EQ(log[7]["complete"], true);
}

// Checks which requests leave a rule unused: a 304, another path, and a GET when the rule names
// POST.
TEST_F(DevServiceTest, FaultsMatchTheirPathAndMethodOnlyAndSkip304s) {
  publish();
  const std::string url = svc.origin() + "/v1/config/live";
  std::string etag = http.request(url).headers["etag"];
  svc.set_faults(json::array({{{"path", "/v1/config/live"}, {"kind", "corrupt"}, {"count", 1}},
                              {{"path", "/v1/config/*"}, {"method", "POST"}, {"status", 500}}}));
  // If this 304 used up the single corrupt rule, the next plain request would come back intact and
  // the checks below would fail.
  EXPECT_EQ(http.request(url, {"If-None-Match: " + etag}).status, 304);  // no body: the corrupt rule waits
  EXPECT_EQ(http.request(svc.origin() + "/files/status/live.json").status, 200);
  Reply corrupted = http.request(url);
  EXPECT_EQ(corrupted.status, 200);
  // The damaged byte may break the JSON or only change a value, so either outcome counts. The
  // parse is told not to throw and gives a discarded value instead. The comparison sends one more
  // request, and only if the parse succeeded, which is why the log size below is a minimum.
  EXPECT_TRUE(json::parse(corrupted.body, nullptr, false).is_discarded() || corrupted.body != http.request(url).body);
  auto log = svc.requests("/v1/config/live");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1]["fault"], nullptr);
  EXPECT_EQ(log[2]["fault"], "corrupt");
}

// Three accounts cover the three paths: alice signs in with a password alone, bob also needs a
// code, and carol is refused with a configured answer even though her password is right.
TEST_F(DevServiceTest, SignInAnswersSuccessRefusalAndTheAuthenticatorStep) {
  svc.configure({{"accounts",
                  {{{"username", "alice"}, {"password", "pw"}, {"account_id", "acc-1"}, {"display_name", "Alice"},
                    {"expires_at", "2030-01-01T00:00:00Z"}},
                   {{"username", "bob"}, {"password", "pw"}, {"otp", "123456"}},
                   {{"username", "carol"}, {"password", "pw"},
                    {"refuse", {{"status", 403}, {"error", "account_locked"}, {"message", "Locked."}}}}}}});
  const std::string url = svc.origin("login.localhost") + "/v1/auth/login";
  // The text is a local variable because request hands curl a pointer to it; it lives until the
  // reply is back.
  auto post = [&](const json& body) {
    std::string text = body.dump();
    return http.request(url, {"Content-Type: application/json"}, &text);
  };
  Reply ok = post({{"username", "alice"}, {"password", "pw"}});
  EXPECT_EQ(ok.status, 200);
  // Whole objects are compared, so an unexpected additional field would fail as well.
  EXPECT_EQ(json::parse(ok.body), json({{"account_id", "acc-1"},
                                        {"session_token", "token-alice"},
                                        {"display_name", "Alice"},
                                        {"expires_at", "2030-01-01T00:00:00Z"}}));
  Reply wrong = post({{"username", "alice"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(json::parse(wrong.body)["error"], "invalid_credentials");
  Reply needs_code = post({{"username", "bob"}, {"password", "pw"}});
  EXPECT_EQ(needs_code.status, 401);
  EXPECT_EQ(json::parse(needs_code.body)["error"], "otp_required");
  EXPECT_EQ(json::parse(post({{"username", "bob"}, {"password", "pw"}, {"otp", "000000"}}).body)["error"], "invalid_otp");
  Reply with_code = post({{"username", "bob"}, {"password", "pw"}, {"otp", "123456"}});
  EXPECT_EQ(with_code.status, 200);
  // bob was configured without an account_id, so the service makes one from the username.
  EXPECT_EQ(json::parse(with_code.body)["account_id"], "acc-bob");
  Reply locked = post({{"username", "carol"}, {"password", "pw"}});
  EXPECT_EQ(locked.status, 403);
  EXPECT_EQ(json::parse(locked.body), json({{"error", "account_locked"}, {"message", "Locked."}}));
  // Without a body, request sends a GET, which the sign-in address does not accept.
  EXPECT_EQ(http.request(url).status, 405);

  auto log = svc.requests("/v1/auth/login");
  // Six POSTs and the GET, including the one with the wrong code that is sent inside an EXPECT.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["note"], "username alice");
  for (const auto& r : log) EXPECT_EQ(r.dump().find("\"pw\""), std::string::npos) << "the log must not hold passwords";
}

// Follows an update from signing to checking: no offer at first, then a feed that names the
// installer, a download through that address, and a verification of the downloaded bytes.
TEST_F(DevServiceTest, UpdateFeedOffersTheMinisignSignedInstaller) {
  const std::string feed = svc.origin("updates.localhost") + "/v1/launcher/latest.json";
  EXPECT_EQ(http.request(feed).status, 204);

  fs::path installer = work / "tamberol-setup-0.2.0.exe";
  write_text(installer, pseudo_random_bytes(42, 50'000));
  fs::path pub = work / "minisign.pub", sec = work / "minisign.key";
  // -W makes a key without a password, so that minisign does not stop to ask for one.
  std::string gen = "minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
  std::string sign = "minisign -S -s '" + sec.string() + "' -m '" + installer.string() +
                     "' -t 'version:0.2.0' >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  ASSERT_EQ(std::system(sign.c_str()), 0);
  svc.configure({{"update", {{"version", "0.2.0"}, {"notes", "Faster."}, {"installer", installer.string()}}}});

  Reply r = http.request(feed);
  ASSERT_EQ(r.status, 200);
  json doc = json::parse(r.body);
  EXPECT_EQ(doc["version"], "0.2.0");
  EXPECT_EQ(doc["notes"], "Faster.");
  const json& target = doc["platforms"][std::string(core::platform::kPlatformKey)];
  EXPECT_EQ(doc["platforms"]["windows-x86_64"], target);
  auto sig = core::base64_decode(target["signature"].get<std::string>());
  ASSERT_TRUE(sig.has_value());
  // The feed carries the whole .minisig file in base64, comments included, and not just the bare
  // signature.
  EXPECT_EQ(std::string(sig->begin(), sig->end()), read_text(fs::path(installer.string() + ".minisig")));
  std::string url = target["url"];
  EXPECT_TRUE(url.starts_with(svc.origin("updates.localhost") + "/")) << url;
  Reply download = http.request(url);
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, read_text(installer));

  // What the feed names verifies with minisign itself.
  write_text(work / "downloaded.exe", download.body);
  // minisign looks for the signature beside the file under the same name plus .minisig, so the
  // verify command does not name it.
  write_text(work / "downloaded.exe.minisig", std::string(sig->begin(), sig->end()));
  std::string verify = "minisign -V -q -p '" + pub.string() + "' -m '" + (work / "downloaded.exe").string() + "'";
  EXPECT_EQ(std::system(verify.c_str()), 0);
}

// A configured status gets its updated_at from the service: current for live, and set back by
// age_secs for beta.
TEST_F(DevServiceTest, StatusOverrideIsAlwaysFresh) {
  svc.configure({{"status", {{"live", {{"online", true}, {"players", 42}}}, {"beta", {{"online", false}, {"age_secs", 600}}}}}});
  json live = json::parse(http.request(svc.origin() + "/files/status/live.json").body);
  EXPECT_EQ(live["online"], true);
  EXPECT_EQ(live["players"], 42);
  EXPECT_TRUE(live["updated_at"].get<std::string>().ends_with("Z"));
  json beta = json::parse(http.request(svc.origin() + "/files/status/beta.json").body);
  EXPECT_EQ(beta["online"], false);
  // beta sets no player count. Indexing a non-const json object with a missing key gives null, so
  // this holds whether the service sends null or leaves the field out.
  EXPECT_EQ(beta["players"], nullptr);
  // The times are compared as text, which gives their order in time only as long as both use the
  // same fixed-width format.
  EXPECT_LT(beta["updated_at"].get<std::string>(), live["updated_at"].get<std::string>());
}

// Each of 256 threads fetches one chunk three times over its own handle. A thread counts as good
// only if all three replies were 200 and the last one used an open connection again.
TEST_F(DevServiceTest, ServesManyParallelKeptAliveConnections) {
  auto res = publish();
  const std::string url = chunk_url(res, 2);
  constexpr int kWorkers = 256;
  std::atomic<int> ok{0};
  {
    // The inner scope makes the jthreads join before ok is read below; the threads also use locals
    // of this test by reference.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&] {
        // The fixture's client has already created a handle, so curl's global set-up is done
        // before these threads start.
        CURL* h = curl_easy_init();
        std::string body;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, svc.ca_file().c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
        int good = 0;
        for (int round = 0; round < 3; ++round) {
          body.clear();
          // Set back to 0 each round, so a failed transfer cannot count with the status of the
          // round before.
          long status = 0;
          if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
          good += status == 200;
        }
        long connects = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);  // of the last transfer: 0 when reused
        if (good == 3 && connects == 0) ++ok;
        curl_easy_cleanup(h);
      });
    }
  }
  EXPECT_EQ(ok.load(), kWorkers);
}

// A forked child starts the service and exits without any clean-up, after sending the port and
// folder through a pipe. The parent then tries the port until nothing accepts connections there.
TEST(DevServiceProcess, DiesWithTheTestThatStartedIt) {
  int pipe_fds[2];
  // O_CLOEXEC keeps a program started by the child from inheriting the pipe. With a write end
  // still open there, the read loop below would not see the end of the data.
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A test process that ends without stopping its service, as a crash would.
    close(pipe_fds[0]);
    auto* svc = new DevService();
    int port = svc->port();
    const std::string dir = svc->dir().string();
    (void)!write(pipe_fds[1], &port, sizeof port);
    (void)!write(pipe_fds[1], dir.data(), dir.size());
    // The service object is on the heap and _exit runs no destructors, so nothing in the child
    // stops the service in an orderly way.
    _exit(0);
  }
  // The parent's own write end must be closed too, or the read loop below would wait for itself.
  close(pipe_fds[1]);
  int port = 0;
  // The port comes first because its size is fixed; everything after it, up to the end of the
  // pipe, is the folder path.
  ASSERT_EQ(read(pipe_fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // The folder the ended process could not remove, removed here so the test leaves nothing behind.
  std::string dir;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) dir.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  // A destructor does the removal so that it also happens when an ASSERT below leaves the test
  // early, and otherwise only after the wait for the port. The error_code keeps remove_all from
  // throwing out of the destructor.
  struct RemoveAfter {
    std::string path;
    ~RemoveAfter() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } remove_after{dir};
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GT(port, 0);

  // The service's port closes soon after (its listening socket goes with the process).
  bool closed = false;
  // Up to 100 tries with pauses of 50 ms, so about five seconds of waiting plus the time the
  // attempts take.
  for (int i = 0; i < 100 && !closed; ++i) {
    CURL* h = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    // Only whether something is listening matters here, so the certificate is not checked.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    // Only a failed connection counts as closed. Any other error, such as one in the TLS
    // handshake, means that something still answered on the port.
    closed = curl_easy_perform(h) == CURLE_COULDNT_CONNECT;
    curl_easy_cleanup(h);
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed) << "the service outlived the process that started it";
}

}  // namespace
}  // namespace tamberol::testing
