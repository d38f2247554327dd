/*
 * Runs the HTTP client against a local TLS server and pins what callers may rely on: which answers
 * count as responses and which as errors, the error codes and details, size limits, time-outs,
 * cancellation and the sharing of connections. The usual path is that a test adds its routes,
 * starts the server, sends with a client that trusts the fixture's CA, and compares the response
 * with what the handler saw. A transfer has two stages that can fail separately: send() returns
 * once the head is there, and the body is read afterwards, mostly through read_body_limited().
 */
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/http/client.h"
#include "core/http/read_body.h"
#include "core/platform/target.h"
#include "core/tests/support/https_test_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core::http {
namespace {

using tamberol::testing::HttpsTestServer;
using tamberol::testing::TempDir;

class HttpTest : public ::testing::Test {
 protected:
  // Leaves the server stopped, so that a test can add its routes before it calls start().
  void SetUp() override {
    auto ca = devcerts::make_test_ca(dir_.path());
    ASSERT_TRUE(ca) << error_text(ca.error());
    ca_ = std::move(*ca);
    server_ = std::make_unique<HttpsTestServer>(ca_);
  }

  ClientOptions trusted() const { return ClientOptions{ca_.ca_cert}; }
  Client api_client() const { return build_api_client(ua_, true, trusted()).value(); }
  Client download_client() const { return build_download_client(ua_, true, trusted()).value(); }

  // A URL on which nothing listens: the port of a server that has stopped.
  std::string refused_url(std::string_view path) const {
    HttpsTestServer gone(ca_);
    gone.start();
    std::string url = gone.url(path);
    gone.stop();
    return url;
  }

  // Holds the CA files, so it is declared first and destroyed last.
  TempDir dir_;
  devcerts::TestCa ca_;
  std::unique_ptr<HttpsTestServer> server_;
  std::string ua_ = user_agent("0.2.1", platform::kPlatformKey);
};

// For bodies that must arrive: value() throws on an error, which fails the test.
std::string body_of(Response response) { return read_body_limited(std::move(response), 1 << 20, "test").value(); }

TEST(UserAgentTest, NamesVersionAndPlatform) {
  EXPECT_EQ(user_agent("0.2.1", "windows-x86_64"), "TamberolLauncher/0.2.1 (windows-x86_64)");
}

TEST_F(HttpTest, ConditionalGetCarriesHeadersAndReadsResponseHeaders) {
  std::string seen_agent, seen_install, seen_match;
  server_->routes().Get("/v1/config/live", [&](const httplib::Request& req, httplib::Response& res) {
    seen_agent = req.get_header_value("User-Agent");
    seen_install = req.get_header_value("X-Tamberol-Install");
    seen_match = req.get_header_value("If-None-Match");
    res.set_header("ETag", "\"v1\"");
    res.set_header("Date", "Fri, 18 Dec 2026 12:00:00 GMT");
    // Acts as a server whose document has not changed: the first request carries no tag and gets
    // 200 with the body, the second sends "v1" back and gets 304 without one.
    if (seen_match == "\"v1\"") {
      res.status = 304;
      return;
    }
    res.set_content("{\"channel\":\"live\"}", "application/json");
  });
  server_->start();
  Client client = api_client();

  auto first = client.send(Request::get(server_->url("/v1/config/live")).header("X-Tamberol-Install", "id-1"));
  ASSERT_TRUE(first) << error_text(first.error());
  EXPECT_EQ(first->status(), 200);
  // Header names are looked up without regard to case: etag finds ETag, and DATE finds Date.
  EXPECT_EQ(first->header("etag"), "\"v1\"");
  EXPECT_EQ(first->header("DATE"), "Fri, 18 Dec 2026 12:00:00 GMT");
  EXPECT_EQ(first->content_length(), 18u);
  EXPECT_EQ(body_of(std::move(*first)), "{\"channel\":\"live\"}");
  EXPECT_EQ(seen_agent, "TamberolLauncher/0.2.1 (" + std::string(platform::kPlatformKey) + ")");
  EXPECT_EQ(seen_install, "id-1");
  // A header that was not sent reads as an empty string, so this shows that the client adds no
  // If-None-Match by itself.
  EXPECT_EQ(seen_match, "");

  auto second = client.send(Request::get(server_->url("/v1/config/live"))
                                .header("X-Tamberol-Install", "id-1")
                                .header("If-None-Match", "\"v1\""));
  ASSERT_TRUE(second) << error_text(second.error());
  EXPECT_EQ(second->status(), 304);
  EXPECT_EQ(second->header("ETag"), "\"v1\"");
  // Reading the body of a 304 succeeds and gives an empty string, so callers need no special case.
  EXPECT_EQ(body_of(std::move(*second)), "");
}

TEST_F(HttpTest, PostSendsBodyAndContentType) {
  std::string seen_body, seen_type;
  server_->routes().Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    seen_type = req.get_header_value("Content-Type");
    res.status = 401;
    res.set_content("{\"error\":\"otp_required\"}", "application/json");
  });
  server_->start();
  Request request = Request::post(server_->url("/login"), "application/json", "{\"username\":\"a\"}");
  request.redirects = Redirects::refuse;
  auto response = api_client().send(request);
  // A 401 is still a response, not an error, so a caller can read the reason in its body.
  ASSERT_TRUE(response) << error_text(response.error());
  EXPECT_EQ(response->status(), 401);
  EXPECT_EQ(body_of(std::move(*response)), "{\"error\":\"otp_required\"}");
  EXPECT_EQ(seen_body, "{\"username\":\"a\"}");
  EXPECT_EQ(seen_type, "application/json");
}

TEST_F(HttpTest, BodyReadsStopAtTheLimit) {
  constexpr size_t kLimit = 16384;
  // Streams total bytes in pieces of up to 4000 without announcing a length, so the reader has to
  // count: 16385 bytes go out as four full pieces and one of 385, which crosses the limit.
  auto chunked = [](size_t total) {
    return [total](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [total](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<size_t>(4000, total - offset), 'c');
        return sink.write(piece.data(), piece.size());
      });
    };
  };
  // The announced length is over the limit and no body byte is ever sent: only the header can decide.
  server_->routes().Get("/announced-over", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kLimit + 1, "application/octet-stream", [&](size_t, size_t, httplib::DataSink&) {
      server_->wait_released();
      return false;
    });
  });
  server_->routes().Get("/streamed-over", chunked(kLimit + 1));
  server_->routes().Get("/streamed-exact", chunked(kLimit));
  server_->routes().Get("/announced-exact", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kLimit, 'x'), "application/octet-stream");
  });
  server_->routes().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server_->start();
  Client client = api_client();

  struct Case {
    std::string path;
    std::optional<size_t> size;  // none: too large
    std::string details;
  };
  // The details tell the two failures apart: an announced length is quoted in full, while a stream
  // is given up once it passes the limit, so its real length stays unknown. A body of exactly
  // 16384 bytes is accepted, since the limit is inclusive.
  const std::vector<Case> cases = {
      {"/announced-over", std::nullopt, "16385 bytes, limit 16384"},
      {"/streamed-over", std::nullopt, "more than 16384 bytes"},
      {"/streamed-exact", kLimit, ""},
      {"/announced-exact", kLimit, ""},
      {"/empty", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = client.send(Request::get(server_->url(c.path)));
    // The head arrives in each case, even for the oversized bodies; the limit applies only to the
    // read that follows.
    ASSERT_TRUE(response) << error_text(response.error());
    auto body = read_body_limited(std::move(*response), kLimit, "server status");
    if (c.size) {
      ASSERT_TRUE(body) << error_text(body.error());
      EXPECT_EQ(body->size(), *c.size);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().code, "response_too_large");
      EXPECT_EQ(body.error().kind, ErrorKind::server);
      EXPECT_EQ(body.error().message, "The server sent an oversized server status.");
      EXPECT_EQ(body.error().details, c.details);
      EXPECT_TRUE(body.error().retryable);
    }
  }
}

TEST_F(HttpTest, UnreachableServerIsOfflineWithoutTheQuery) {
  const std::string url = refused_url("/status/live.json?token=secret");
  auto response = api_client().send(Request::get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, "offline");
  EXPECT_TRUE(response.error().retryable);
  const std::string& details = response.error().details;
  // The address is named up to the question mark; the query, which may hold a token, must not
  // reach the details.
  EXPECT_NE(details.find(url.substr(0, url.find('?'))), std::string::npos) << details;
  EXPECT_EQ(details.find("secret"), std::string::npos) << details;
}

TEST_F(HttpTest, PlainHttpIsRefusedUnlessInsecureTransportIsAllowed) {
  std::atomic<int> hits = 0;
  server_->routes().Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server_->start();
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/x";

  auto refused = api_client().send(Request::get(url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "offline");
  // The code is the same as for a server that cannot be reached, so only the details tell why
  // nothing was sent.
  EXPECT_NE(refused.error().details.find("URL scheme is not allowed"), std::string::npos);

  // Allowed, the request goes out (and fails, since the server speaks TLS).
  auto attempted = build_api_client(ua_, false, trusted()).value().send(Request::get(url));
  ASSERT_FALSE(attempted);
  // This attempt fails for another reason, as the missing scheme text shows; the handler runs in
  // neither case.
  EXPECT_EQ(attempted.error().details.find("URL scheme is not allowed"), std::string::npos);
  EXPECT_EQ(hits, 0);
}

TEST_F(HttpTest, StatusIsCheckedWhenAsked) {
  server_->routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server_->start();
  Request request = Request::get(server_->url("/missing"));
  auto unchecked = api_client().send(request);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->status(), 404);

  // The same request sent again with this flag turns the 404 into an error, and one that is not
  // marked as worth retrying.
  request.error_for_status = true;
  auto checked = api_client().send(request);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "not_found");
  EXPECT_FALSE(checked.error().retryable);
  EXPECT_EQ(checked.error().details, "HTTP status 404 for " + server_->url("/missing"));
}

TEST_F(HttpTest, DroppedConnectionMidBodyIsOffline) {
  server_->routes().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Announces 10000 bytes and sends 5000, so the client can tell a cut connection from a
    // finished body.
    res.set_content_provider(10000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // hang up half-way
      const std::string half(5000, 'h');
      return sink.write(half.data(), half.size());
    });
  });
  server_->start();
  auto response = download_client().send(Request::get(server_->url("/cut")));
  ASSERT_TRUE(response) << error_text(response.error());
  // The limit is above the announced 10000 bytes, so it cannot be what stops the read.
  auto body = read_body_limited(std::move(*response), 20000, "manifest");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().code, "offline");
  EXPECT_TRUE(body.error().retryable);
  EXPECT_NE(body.error().details.find("error reading the body of " + server_->url("/cut")), std::string::npos)
      << body.error().details;
}

TEST_F(HttpTest, SlowServersTimeOutAsOffline) {
  server_->routes().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first", 5);
      server_->wait_released();
      return false;
    });
  });
  // A byte now and then: never idle long, but never done.
  server_->routes().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write("t", 1);
    });
  });
  server_->start();

  struct Case {
    std::string path;
    std::chrono::milliseconds read_timeout;
    std::optional<std::chrono::milliseconds> request_timeout;
    std::string text;
  };
  // Each row trips one of two clocks. /silent sends five bytes and then nothing, so the gap
  // between data passes 200 ms with no total limit set. /trickle sends a byte about every 20 ms,
  // far from the 30 s gap, but the whole request passes 300 ms.
  const std::vector<Case> cases = {
      {"/silent", std::chrono::milliseconds(200), std::nullopt, "no data for 200 ms"},
      {"/trickle", std::chrono::seconds(30), std::chrono::milliseconds(300), "timed out after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ClientSettings settings = download_client_settings(ua_, true, trusted());
    settings.read_timeout = c.read_timeout;
    settings.request_timeout = c.request_timeout;
    // On a loaded machine the time may run out before the head arrives: either way it is a time-out.
    auto response = build_client(settings).value().send(Request::get(server_->url(c.path)));
    auto body = response ? read_body_limited(std::move(*response), 1 << 20, "manifest")
                         : Result<std::string>(std::unexpected(response.error()));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code, "offline");
    EXPECT_TRUE(body.error().retryable);
    EXPECT_NE(body.error().details.find(c.text), std::string::npos) << body.error().details;
  }
}

TEST_F(HttpTest, CancellationAbortsAWaitingTransferAtOnce) {
  // Counted down once the handler has the request, so the stop comes while the client waits for
  // the head, not before it has sent anything.
  std::latch head_waiting(1);
  server_->routes().Get("/slow-head", [&](const httplib::Request&, httplib::Response& res) {
    head_waiting.count_down();
    server_->wait_released();
    res.set_content("late", "text/plain");
  });
  server_->routes().Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first", 5);
      server_->wait_released();
      return false;
    });
  });
  server_->start();
  // The download client waits 30 s for data, so only the stop token can end these transfers soon.
  Client client = download_client();

  std::stop_source while_head;
  std::jthread canceller([&] {
    head_waiting.wait();
    while_head.request_stop();
  });
  auto head = client.send(Request::get(server_->url("/slow-head")), while_head.get_token());
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), cancelled_error());

  std::stop_source while_body;
  auto response = client.send(Request::get(server_->url("/slow-body")), while_body.get_token());
  ASSERT_TRUE(response) << error_text(response.error());
  // Declared after while_body so that it is joined before the stop source it uses is destroyed.
  std::jthread body_canceller;
  std::string received;
  Status read = response->read_body([&](std::string_view piece) -> Status {
    received += piece;
    // The first piece starts the thread that requests the stop, and joinable() keeps a later piece
    // from starting another. The read then has to notice the stop while it waits for data that
    // does not come.
    if (!body_canceller.joinable()) body_canceller = std::jthread([&] { while_body.request_stop(); });
    return {};
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), cancelled_error());
  EXPECT_EQ(received, "first");

  // The third moment: the stop is requested before the send, which must then give the same error.
  std::stop_source before;
  before.request_stop();
  auto never = client.send(Request::get(server_->url("/slow-body")), before.get_token());
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), cancelled_error());
}

TEST_F(HttpTest, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  std::atomic<int> hits = 0;
  std::string seen;
  server_->routes().Get("/h", [&](const httplib::Request& req, httplib::Response&) {
    ++hits;
    seen = req.get_header_value("X-Tamberol-Install");
  });
  server_->start();
  Client client = api_client();
  // The first value would add a header line of its own if it were sent. The one with a zero byte
  // needs its length given, because as a plain literal it would end after the a. 0x1f is the last
  // control character below the space, and 0x7f is the one at the end of ASCII.
  const std::vector<std::string> bad = {"a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\x01", "a\x1f",
                                        "a\x7f"};
  for (const auto& value : bad) {
    auto response = client.send(Request::get(server_->url("/h")).header("X-Tamberol-Install", value));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, "offline");
    EXPECT_NE(response.error().details.find("header X-Tamberol-Install has a control character"), std::string::npos);
  }
  auto bad_name = client.send(Request::get(server_->url("/h")).header("X Evil", "1"));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(hits, 0);

  // Tab is the one control character that HTTP permits inside a header value, and it must arrive
  // unchanged.
  auto tab = client.send(Request::get(server_->url("/h")).header("X-Tamberol-Install", "a\tb"));
  ASSERT_TRUE(tab) << error_text(tab.error());
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(seen, "a\tb");
}

TEST_F(HttpTest, UntrustedCertificateIsRefused) {
  std::atomic<int> hits = 0;
  server_->routes().Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server_->start();
  // Built without client options, so it does not know the test CA, and the handshake fails before
  // the request goes out.
  auto response = build_api_client(ua_, true).value().send(Request::get(server_->url("/x")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, "offline");
  EXPECT_NE(response.error().details.find("certificate"), std::string::npos) << response.error().details;
  EXPECT_EQ(hits, 0);
}

TEST_F(HttpTest, ClientsThatCannotBeBuiltAreInternalErrors) {
  // A line break in the user agent would add a header line to the requests, so it is caught when
  // the client is built, not when it sends.
  auto bad_agent = build_api_client("TamberolLauncher/1\r\nX: y", true);
  ASSERT_FALSE(bad_agent);
  EXPECT_EQ(bad_agent.error().code, "internal");
  EXPECT_TRUE(bad_agent.error().details.starts_with("http client: "));

  // A missing CA file is also reported at build time, before a request could fail on it.
  auto missing_ca = build_download_client(ua_, true, ClientOptions{dir_.path() / "none.pem"});
  ASSERT_FALSE(missing_ca);
  EXPECT_TRUE(missing_ca.error().details.starts_with("http client: "));
}

TEST_F(HttpTest, CopiesAndSessionsShareOneConnectionPool) {
  // Guards ports, since requests on different connections are handled in parallel.
  std::mutex mutex;
  // The client's port as the server sees it stands for one connection: a reused connection keeps
  // its port, while a new one normally gets another.
  std::set<int> ports;
  std::atomic<int> hits = 0;
  server_->routes().Get(R"(/chunks/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      ports.insert(req.remote_port);
    }
    ++hits;
    res.set_content("chunk " + req.matches[1].str(), "application/octet-stream");
  });
  server_->start();
  const Client client = download_client();

  // One after the other, through different handles and a copy of the client: one connection.
  Client copy = client;
  EXPECT_EQ(body_of(client.send(Request::get(server_->url("/chunks/1"))).value()), "chunk 1");
  EXPECT_EQ(body_of(copy.session().send(Request::get(server_->url("/chunks/2"))).value()), "chunk 2");
  // The first body was read to its end before the second request, which left the connection free
  // for reuse.
  EXPECT_EQ(ports.size(), 1u);

  // A session runs one request at a time: a new one ends the response still open.
  Session one = client.session();
  auto open = one.send(Request::get(server_->url("/chunks/3"))).value();
  EXPECT_EQ(body_of(one.send(Request::get(server_->url("/chunks/4"))).value()), "chunk 4");
  // The replaced response must report an error rather than hand out bytes that belong to chunk 4.
  Status stale = open.read_body([](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "internal");

  // Workers in parallel, each reusing its own handle.
  constexpr int kWorkers = 8, kEach = 20;
  std::atomic<int> good = 0;
  {
    // The threads are joined at the end of this block, so good and ports are final when they are
    // checked.
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        Session session = client.session();
        for (int i = 0; i < kEach; ++i) {
          // Numbers do not repeat across workers, since steps of 100 leave room for the 20
          // requests of each: worker 2 asks for 200 to 219. A response that went to the wrong
          // worker would have the wrong text.
          const std::string n = std::to_string(w * 100 + i);
          auto response = session.send(Request::get(server_->url("/chunks/" + n)));
          // A failure is not reported from the thread; it shows as a count below 160.
          if (!response) continue;
          auto body = read_body_limited(std::move(*response), 64, "chunk");
          if (body && *body == "chunk " + n) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, kWorkers * kEach);
  // One connection for each of the eight workers plus one from the steps before: the 160 downloads
  // may bring the total to nine ports at most.
  EXPECT_LE(ports.size(), static_cast<size_t>(kWorkers + 1));
}

}  // namespace
}  // namespace tamberol::core::http
