#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/tests/support/temp_dir.h"
#include "tools/devcerts/test_ca.h"

namespace tamberol::testing {
namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET url trusting only ca_file; "resolve" maps a host:port to an address as curl's RESOLVE option does.
CURLcode curl_get(const std::string& url, const std::string& ca_file, std::string* body,
                  const std::string& resolve = "") {
  CURL* h = curl_easy_init();
  curl_slist* res = resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  if (res != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, res);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  curl_slist_free_all(res);
  return rc;
}

TEST(TestCa, ServerCertificateVerifiesForLoopbackNamesOnly) {
  TempDir dir;
  auto ca = devcerts::make_test_ca(dir.path() / "ca", {"extra.test"});
  ASSERT_TRUE(ca.has_value()) << ca.error().details;
  EXPECT_NE(ca->ca_cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  auto found = devcerts::find_test_ca(dir.path() / "ca");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ca_cert_pem, ca->ca_cert_pem);

  httplib::SSLServer server(ca->server_cert.c_str(), ca->server_key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread runner([&] { server.listen_after_bind(); });
  const std::string p = std::to_string(port);

  for (const std::string host : {"127.0.0.1", "localhost", "cdn.localhost", "api.localhost"}) {
    std::string body;
    EXPECT_EQ(curl_get("https://" + host + ":" + p + "/hello", ca->ca_cert.string(), &body), CURLE_OK) << host;
    EXPECT_EQ(body, "hi") << host;
  }
  std::string body;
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

  server.stop();
  runner.join();
}

}  // namespace
}  // namespace tamberol::testing
