/*
 * Exercises login_account from the typed form to the stored session, over HTTPS against a local
 * development service. The fixture joins that service to an account store on a temporary folder
 * and a fake keychain that can be told to refuse. Tests then look at the returned account or
 * error, the keychain, the files on disk and the captured log lines. The token is stored before
 * the account is saved, and two tests break one of these steps each to pin down what is left
 * behind.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/accounts/account_store.h"
#include "core/http/client.h"
#include "core/session/login.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using core::accounts::Account;
using core::credentials::SessionStorage;
using core::session::LoginInput;
using core::session::login_account;
using nlohmann::json;

// Distinctive strings, so that a plain text search of log lines and error details finds any leak.
constexpr const char* kPassword = "pa55-w0rd-secret";
constexpr const char* kToken = "tok-9f8e7d-secret";

// Time stands still here, so an account stamped at sign-in can be compared as a whole with an
// expected value.
class FixedClock final : public core::Clock {
 public:
  int64_t unix_ms() const override { return 1'750'000'000'000; }
  std::chrono::steady_clock::time_point monotonic() const override { return {}; }
};

// The CA file lets the client accept the certificate of the local service. ASSERT_TRUE cannot be
// used in a function that returns a value, so a failed build is recorded with EXPECT_TRUE and a
// default client is returned in its place.
core::http::Client client_trusting(const fs::path& ca_file) {
  auto client = core::http::build_api_client(core::http::user_agent("0.1.0-test", "linux-x86_64"), true,
                                             core::http::ClientOptions{.extra_ca_file = ca_file});
  EXPECT_TRUE(client.has_value());
  return client ? *client : core::http::Client();
}

// Members are initialised in the order they are declared, whatever the constructor lists, and
// later ones use earlier ones: load_store() reads dirs and keychain, while client and url ask the
// running service. Moving a member up past one it depends on would use an object that does not
// exist yet. With logs first, the capture is in place before the others are built and outlasts
// them.
class SignIn : public ::testing::Test {
 protected:
  // The untidy values are deliberate: spaces around the account id, a control character in the
  // display name and white space around the refusal message let the tests see the cleaned forms.
  // The entry for otto gives no account id, display name, token or expiry, which covers an answer
  // with optional parts left out.
  SignIn()
      : service(json{{"accounts",
                      {{{"username", "alice"},
                        {"password", kPassword},
                        {"account_id", "  acc-alice "},
                        {"display_name", "Alice\u0007 Liddell"},
                        {"session_token", kToken},
                        {"expires_at", "2030-01-01T00:00:00Z"}},
                       {{"username", "otto"}, {"password", kPassword}, {"otp", "123456"}},
                       {{"username", "banned"},
                        {"password", kPassword},
                        {"refuse", {{"status", 403}, {"error", "account_locked"}, {"message", " Locked. \n"}}}}}}}) {}

  // Every call loads a new store from the same folder and keychain, so a second call shows what
  // survives a restart rather than what the first store holds in memory.
  std::shared_ptr<core::accounts::AccountStore> load_store() {
    return core::accounts::load_accounts(
        dirs, {.file_only = false, .keychain = keychain, .clock = std::make_shared<FixedClock>(), .read = nullptr});
  }

  // Sends kPassword every time; a test that needs another password calls login_account itself.
  core::Result<Account> sign_in(std::string username, std::optional<std::string> otp = std::nullopt) {
    return login_account(url, LoginInput{std::move(username), kPassword, std::move(otp)}, *store, client);
  }

  // Nothing of the failed sign-in was kept.
  void expect_nothing_stored() {
    EXPECT_TRUE(keychain->secrets.empty());
    // Counting the calls also catches a token that was stored and then removed again, which an
    // empty keychain alone would not show.
    EXPECT_EQ(keychain->set_calls, 0);
    EXPECT_FALSE(fs::exists(dirs.accounts_file()));
    EXPECT_FALSE(fs::exists(dirs.secrets));
    EXPECT_TRUE(store->clone_accounts().empty());
  }

  // Each failing check prints the offending line, so the place that logged the secret can be
  // found.
  void expect_no_secret_logged() const {
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
      EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;
    }
  }

  LogCapture logs;
  DevService service;
  TempDir dir;
  core::DataDirs dirs = core::DataDirs::from_root(dir / "root");
  std::shared_ptr<FakeCredentialStore> keychain = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<core::accounts::AccountStore> store = load_store();
  core::http::Client client = client_trusting(service.ca_file());
  std::string url = service.origin("login.localhost") + "/v1/auth/login";
};

TEST_F(SignIn, StoresTheTokenThenSavesAndSelectsTheAccount) {
  // The spaces around the name must not matter: this signs in the same account as "alice".
  auto account = sign_in(" alice ");
  ASSERT_TRUE(account.has_value()) << core::error_text(account.error());
  // The id has lost its spaces and the display name its control character; the third value is the
  // reading of FixedClock.
  const Account expected{"acc-alice", "Alice Liddell", 1'750'000'000'000, "2030-01-01T00:00:00Z",
                         SessionStorage::keychain};
  EXPECT_EQ(*account, expected);
  EXPECT_EQ(keychain->secret_of("acc-alice"), kToken);
  EXPECT_EQ(store->selected_account(), expected);
  // Read back through a new store, which proves that both the account and the selection reached
  // the disk.
  EXPECT_EQ(load_store()->selected_account(), expected);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::accounts", "signed in account acc-alice (Keychain storage)"));

  const auto requests = service.requests("/v1/auth/login");
  // One sign-in is one POST, with no silent retry.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  expect_no_secret_logged();
}

TEST_F(SignIn, FallsBackToATokenFileWhenTheKeychainRefuses) {
  // Makes the fake keychain refuse to store, which sends the token to a file under the secrets
  // folder instead.
  keychain->fail_set = "locked";
  auto account = sign_in("alice");
  ASSERT_TRUE(account.has_value()) << core::error_text(account.error());
  EXPECT_EQ(account->storage, SessionStorage::file);
  EXPECT_EQ(read_text(core::credentials::token_file_name(dirs.secrets, "acc-alice")), kToken);
  // The store has to record where the token went, as a later read must look in the file and not in
  // the keychain.
  EXPECT_EQ(store->find_account("acc-alice")->storage, SessionStorage::file);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::accounts", "signed in account acc-alice (File storage)"));
  expect_no_secret_logged();
}

// A refusal is an auth error that is not retryable. Its code also goes to the log, as in "login
// rejected: account_locked (HTTP 403)", and the service's " Locked. \n" reaches the user as
// "Locked.".
TEST_F(SignIn, RefusalsKeepNothingAndCarryTheServersWords) {
  const struct {
    std::string username;
    std::string password;
    std::string code;
    std::string message;
    std::string details;
  } cases[] = {
      {"alice", "wrong-password", "invalid_credentials", "Wrong username or password.", "HTTP 401"},
      {"banned", kPassword, "account_locked", "Locked.", "HTTP 403"},
  };
  for (const auto& c : cases) {
    // Called directly rather than through sign_in(), because the first case needs a wrong
    // password.
    auto r = login_account(url, LoginInput{c.username, c.password, std::nullopt}, *store, client);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (core::Error{core::ErrorKind::auth, c.code, c.message, c.details, false}));
    EXPECT_TRUE(logs.contains("INFO", "tamberol_core::accounts", "login rejected: " + c.code + " (" + c.details + ")"));
  }
  expect_nothing_stored();
  expect_no_secret_logged();
}

TEST_F(SignIn, AnAuthenticatorCodeIsAskedForThenAccepted) {
  // Without a code the service answers 401, the same status as for a wrong password, so the error
  // code is what tells the caller to ask for one.
  auto first = sign_in("otto");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, "otp_required");
  EXPECT_EQ(first.error().message, "Enter the code from your authenticator app.");
  EXPECT_EQ(first.error().details, "HTTP 401");
  expect_nothing_stored();

  auto wrong = sign_in("otto", "654321");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, "invalid_otp");

  // Spaces around the code are dropped, as they are around the username.
  auto second = sign_in("otto", " 123456 ");
  ASSERT_TRUE(second.has_value()) << core::error_text(second.error());
  EXPECT_EQ(second->id, "acc-otto");
  EXPECT_EQ(second->display_name, "acc-otto");  // no display name sent
  EXPECT_EQ(second->expires_at, std::nullopt);
  EXPECT_EQ(store->selected_account_id(), "acc-otto");
}

// Each case makes the service spoil one answer to an otherwise correct sign-in, then checks the
// error code and how the details begin. The faults cover bad statuses, oversized bodies, malformed
// or incomplete JSON, a redirect and a dropped connection. Nothing may be stored after any of
// them, which is checked once after the loop.
TEST_F(SignIn, ServerFailuresAndUnusableAnswers) {
  const std::string post = "POST " + url;
  // One byte over the limit of 65536, the smallest body that must be refused.
  const std::string big(65537, 'x');
  const struct {
    json fault;
    std::string code;
    std::string details_start;
  } cases[] = {
      {{{"status", 503}, {"body", "down"}}, "server_error", post},
      {{{"status", 500}, {"body", "{}"}}, "server_error", post},
      {{{"status", 429}, {"body", ""}}, "rate_limited", post},
      {{{"status", 600}, {"body", ""}}, "http_error", post},
      // The size limit comes before the status.
      {{{"status", 500}, {"body", big}}, "response_too_large", "65537 bytes, limit 65536"},
      {{{"status", 200}, {"body", big}}, "response_too_large", "65537 bytes, limit 65536"},
      {{{"kind", "extend"}, {"extra_bytes", 70000}, {"chunked", true}}, "response_too_large",
       "more than 65536 bytes"},
      {{{"status", 200}, {"body", "<html>ok</html>"}}, "invalid_login_response", "invalid literal"},
      // The real answer followed by garbage: still refused, and the token never quoted.
      {{{"kind", "extend"}, {"extra_bytes", 3}}, "invalid_login_response", "trailing characters"},
      {{{"status", 200}, {"body", R"({"account_id": "a\tb", "session_token": "t"})"}}, "invalid_login_response",
       "account_id"},
      {{{"status", 200}, {"body", R"({"account_id": "a", "session_token": ""})"}}, "invalid_login_response",
       "session_token"},
      {{{"status", 302}, {"body", ""}}, "unexpected_redirect", ""},
      {{{"kind", "drop"}, {"after_bytes", 10}}, "offline", ""},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because some faults carry a body of 65537 bytes.
    SCOPED_TRACE(c.fault.dump().substr(0, 80));
    json fault = c.fault;
    fault["path"] = "/v1/auth/login";
    // The fault is meant for a single request, and each round sets a new list, so no case leans on
    // the one before.
    fault["count"] = 1;
    service.set_faults(json::array({fault}));
    auto r = sign_in("alice");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code) << core::error_text(r.error());
    // An empty prefix matches any text, so the redirect and the dropped connection are judged by
    // their code alone.
    EXPECT_TRUE(r.error().details.starts_with(c.details_start)) << r.error().details;
    EXPECT_EQ(r.error().details.find(kToken), std::string::npos) << r.error().details;
    // The codes left over are server_error, rate_limited, http_error and response_too_large, and
    // all of them must invite another try. For the three excluded codes the flag is not checked
    // here.
    if (c.code != "unexpected_redirect" && c.code != "offline" && c.code != "invalid_login_response") {
      EXPECT_TRUE(r.error().retryable);
    }
  }
  expect_nothing_stored();
  expect_no_secret_logged();
}

// The token goes in first, so a failure while saving the account comes too late to prevent it: the
// keychain keeps the token while the store lists no account. The log line for a completed sign-in
// must not appear either.
TEST_F(SignIn, TheTokenStaysStoredWhenTheAccountCannotBeSaved) {
  // A folder with something in it stands where the accounts file belongs, so no file can be
  // written or renamed over it.
  fs::create_directories(dirs.accounts_file() / "in-the-way");
  auto r = sign_in("alice");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().details.starts_with(dirs.accounts_file().string() + ": ")) << r.error().details;
  EXPECT_EQ(keychain->secret_of("acc-alice"), kToken);
  EXPECT_TRUE(store->clone_accounts().empty());
  EXPECT_FALSE(logs.contains("INFO", "tamberol_core::accounts", "signed in account acc-alice (Keychain storage)"));
}

// With the keychain refusing and a plain file in place of the secrets folder, both ways of storing
// the token fail. The sign-in has to end there, since an account saved without its token could not
// be used.
TEST_F(SignIn, NoAccountIsSavedWhenTheTokenCannotBeStored) {
  keychain->fail_set = "locked";
  fs::create_directories(dirs.root);
  write_text(dirs.secrets, "a file where the secrets folder belongs");
  auto r = sign_in("alice");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().details.starts_with(dirs.secrets.string() + ": ")) << r.error().details;
  EXPECT_FALSE(fs::exists(dirs.accounts_file()));
  EXPECT_TRUE(store->clone_accounts().empty());
}

// A username of nothing but spaces counts as empty, and the request list shows that the password
// never left the client.
TEST_F(SignIn, TheFormIsCheckedBeforeAnythingIsSent) {
  auto r = login_account(url, LoginInput{"  ", kPassword, std::nullopt}, *store, client);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Enter your username and password.");
  EXPECT_TRUE(service.requests("/v1/auth/login").empty());
}

}  // namespace
}  // namespace tamberol::testing
