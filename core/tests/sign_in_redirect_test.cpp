/*
 * Drives login_account against a local HTTPS server whose login routes answer with nothing but
 * redirects, one route per status code. All five routes point at a single target route that counts
 * its hits, so one counter covers every status. The account store and its fake keychain are shared
 * by all attempts and are inspected once at the end, when any trace left by one of them would
 * show.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/accounts/account_store.h"
#include "core/http/client.h"
#include "core/session/login.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/https_test_server.h"
#include "core/tests/support/temp_dir.h"
#include "tools/devcerts/test_ca.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using core::session::LoginInput;

// A sign-in address that answers with a redirect must not get the password sent on, not even to a path
// of the same host: the answer is an error and nothing is kept.
TEST(SignInRedirect, IsRefusedAndNeverFollowed) {
  TempDir dir;
  auto ca = devcerts::make_test_ca(dir / "ca");
  ASSERT_TRUE(ca.has_value()) << ca.error().details;
  HttpsTestServer server(*ca);
  int followed = 0;
  for (int status : {301, 302, 303, 307, 308}) {
    // The status is captured by value because the handler runs later, when this loop variable is
    // gone.
    server.routes().Post("/login/" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", "/elsewhere");
    });
  }
  server.routes().Post("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    ++followed;
    // A complete sign-in answer, so a client that followed the redirect could come back with an
    // account instead of an error.
    res.set_content(R"({"account_id": "x", "session_token": "y"})", "application/json");
  });
  server.start();

  auto keychain = std::make_shared<FakeCredentialStore>();
  const auto dirs = core::DataDirs::from_root(dir / "root");
  auto store = core::accounts::load_accounts(dirs, {.file_only = false, .keychain = keychain, .clock = nullptr,
                                                    .read = nullptr});
  // The test CA has to be trusted, or the TLS handshake would fail before any redirect is seen.
  auto client = core::http::build_api_client(core::http::user_agent("0.1.0-test", "linux-x86_64"), true,
                                             core::http::ClientOptions{.extra_ca_file = ca->ca_cert});
  ASSERT_TRUE(client.has_value());

  // By the HTTP rules 307 and 308 repeat the POST with its body, which here holds the password;
  // the other three are commonly turned into a GET.
  for (int status : {301, 302, 303, 307, 308}) {
    auto r = core::session::login_account(server.url("/login/" + std::to_string(status)),
                                          LoginInput{"alice", "pa55word", std::nullopt}, *store, *client);
    ASSERT_FALSE(r.has_value()) << status;
    EXPECT_EQ(r.error().code, "unexpected_redirect") << status;
    EXPECT_EQ(r.error().message, "The server sent an unexpected redirect.");
    EXPECT_EQ(r.error().kind, core::ErrorKind::server);
    EXPECT_EQ(r.error().details.find("pa55word"), std::string::npos);
  }
  EXPECT_EQ(followed, 0);
  EXPECT_TRUE(keychain->secrets.empty());
  EXPECT_FALSE(fs::exists(dirs.accounts_file()));
  EXPECT_TRUE(store->clone_accounts().empty());
}

}  // namespace
}  // namespace tamberol::testing
