/*
 * Checks the three text steps of signing in: login_request_body turns the form into JSON or
 * refuses it, read_login_success turns an accepted answer into a session, and login_refusal turns
 * a rejected one into an error and a log line. No server takes part; tables of inputs are compared
 * with exact results. Names, codes and messages are trimmed, cleaned or cut to a limit, while the
 * password and the session token are passed on unaltered or refused.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/session/login_answer.h"
#include "core/session/login_request.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::testing {
namespace {

using core::session::LoginInput;
using core::session::login_refusal;
using core::session::login_request_body;
using core::session::read_login_success;

// Gives the body on success and the user's message on refusal, so one table column can hold
// either. What refusals have in common is checked here: same code and kind, not retryable, and no
// details.
std::string body_or_message(const LoginInput& input) {
  auto body = login_request_body(input);
  if (body) return *body;
  EXPECT_EQ(body.error().code, "invalid_input");
  EXPECT_EQ(body.error().kind, core::ErrorKind::auth);
  EXPECT_FALSE(body.error().retryable);
  EXPECT_EQ(body.error().details, "");
  return body.error().message;
}

TEST(LoginRequest, ChecksTheFormAndWritesTheBody) {
  const std::string creds = "Enter your username and password.";
  // The name and the code are trimmed, non-breaking space included, and a blank code leaves the
  // field out. Each limit is tried at its edge: 256 passes and 257 fails for the name, 1024 and
  // 1025 for the password, 32 and 33 for the code.
  const struct {
    LoginInput input;
    std::string expected;  // the body, or the refusal's message
  } cases[] = {
      {{" \u00a0alice\t", "pw", std::nullopt}, R"({"username":"alice","password":"pw"})"},
      {{"alice", "  ", std::nullopt}, R"({"username":"alice","password":"  "})"},  // sent as typed
      {{"al\"ice", "p\\w\n", std::nullopt}, R"({"username":"al\"ice","password":"p\\w\n"})"},
      {{"alice", "pw", " 123456 "}, R"({"username":"alice","password":"pw","otp":"123456"})"},
      {{"alice", "pw", "   "}, R"({"username":"alice","password":"pw"})"},
      {{"alice", "pw", std::string(32, '7')},
       R"({"username":"alice","password":"pw","otp":")" + std::string(32, '7') + "\"}"},
      {{"alice", "pw", std::string(33, '7')}, "That code is not valid."},
      {{"   ", "pw", std::nullopt}, creds},
      {{"alice", "", std::nullopt}, creds},
      {{std::string(256, 'u'), std::string(1024, 'p'), std::nullopt},
       R"({"username":")" + std::string(256, 'u') + R"(","password":")" + std::string(1024, 'p') + "\"}"},
      {{std::string(257, 'u'), "pw", std::nullopt}, creds},
      {{"alice", std::string(1025, 'p'), std::nullopt}, creds},
      // The name and password are checked before the code.
      {{"", "pw", std::string(40, '1')}, creds},
  };
  for (const auto& c : cases) {
    // Prints at most 20 characters of the name, as some cases use very long ones.
    EXPECT_EQ(body_or_message(c.input), c.expected) << c.input.username.substr(0, 20);
  }
}

TEST(LoginAnswer, AcceptedAnswersBecomeSessions) {
  // One answer shows the different treatments: the id is trimmed, the token keeps its spaces, the
  // display name is trimmed and loses its control character, and the unknown field is ignored.
  auto s = read_login_success(
      R"({"account_id": "  acc-1 ", "session_token": " tok en ", "display_name": " Al\u0007ice ", "expires_at":
          "2030-01-01T00:00:00Z", "extra": [1, 2]})");
  ASSERT_TRUE(s.has_value()) << core::error_text(s.error());
  EXPECT_EQ(s->account_id, "acc-1");
  EXPECT_EQ(s->token, " tok en ");
  EXPECT_EQ(s->display_name, "Alice");
  EXPECT_EQ(s->expires_at, "2030-01-01T00:00:00Z");

  // 128 characters is the longest id accepted, as 129 is refused in the next test. Without a
  // display name the id stands in, cut to the 64 characters a display name may have.
  const std::string long_id(128, 'i');
  // A display name that is missing, null or empty after cleaning falls back to the id. An
  // unreadable expiry is dropped without failing the sign-in, while a leap second (23:59:60)
  // counts as readable.
  const struct {
    std::string body;
    std::string display_name;
    std::optional<std::string> expires_at;
  } cases[] = {
      {R"({"account_id": ")" + long_id + R"(", "session_token": "t"})", long_id.substr(0, 64), std::nullopt},
      {R"({"account_id": "a", "session_token": "t", "display_name": null, "expires_at": null})", "a", std::nullopt},
      {R"({"account_id": "a", "session_token": "t", "display_name": "\u0001\u0002 "})", "a", std::nullopt},
      {R"({"account_id": "a", "session_token": "t", "display_name": ")" + std::string(70, 'n') + "\"}",
       std::string(64, 'n'), std::nullopt},
      {R"({"account_id": "a", "session_token": "t", "expires_at": "next tuesday"})", "a", std::nullopt},
      {R"({"account_id": "a", "session_token": "t", "expires_at": "2016-12-31T23:59:60Z"})", "a",
       "2016-12-31T23:59:60Z"},
  };
  for (const auto& c : cases) {
    auto r = read_login_success(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << core::error_text(r.error());
    EXPECT_EQ(r->display_name, c.display_name) << c.body;
    EXPECT_EQ(r->expires_at, c.expires_at) << c.body;
  }
}

TEST(LoginAnswer, UnusableAcceptedAnswersNeverQuoteWhatTheServerSent) {
  // Placed in many of the bodies, often right where reading breaks off, because a reader's message
  // that echoed the offending text would carry the token into the error details.
  const std::string secret = "s3cr3t-t0ken";
  // The first cases are sound JSON with an unusable value, and their details start with the
  // field's name. The others fail in the reading itself: a field missing, repeated or of the wrong
  // type, text after the object, or no complete object at all.
  const struct {
    std::string body;
    std::string details;  // exact, or the start of the reader's text
  } cases[] = {
      {R"({"account_id": ")" + std::string(129, 'i') + R"(", "session_token": "s3cr3t-t0ken"})", "account_id"},
      {R"({"account_id": "a\tb", "session_token": "s3cr3t-t0ken"})", "account_id"},
      {R"({"account_id": "a\u0085b", "session_token": "s3cr3t-t0ken"})", "account_id"},
      {R"({"account_id": "   ", "session_token": "s3cr3t-t0ken"})", "account_id"},
      {R"({"account_id": "a", "session_token": ""})", "session_token"},
      {R"({"account_id": "a", "session_token": "s3cr3t\nt0ken"})", "session_token"},
      {R"({"account_id": "a", "session_token": ")" + std::string(16385, 't') + "\"}", "session_token"},
      {R"({"account_id": "a"})", "missing field `session_token` at line 1 column 1"},
      {R"({"account_id": "a", "session_token": "s3cr3t-t0ken", "session_token": "s3cr3t-t0ken"})",
       "duplicate field `session_token` at line 1 column "},
      {R"({"account_id": "s3cr3t-t0ken", "session_token": 5})", "invalid type: integer, expected a string"},
      {R"({"account_id": "a", "session_token": "s3cr3t-t0ken"} "s3cr3t-t0ken")", "trailing characters"},
      {R"(["a", "s3cr3t-t0ken"])", "invalid type: sequence, expected struct LoginSuccess"},
      {R"({"account_id": "a", "session_token": "s3cr3t-t0ken)", "invalid string"},
      {R"(s3cr3t-t0ken)", "invalid literal"},
      {"", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto r = read_login_success(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().code, "invalid_login_response");
    EXPECT_EQ(r.error().message, "The sign-in server sent an invalid answer.");
    EXPECT_EQ(r.error().kind, core::ErrorKind::server);
    // An unusable answer is the server's fault and may be retried, unlike a refusal, which is of
    // kind auth and not retryable.
    EXPECT_TRUE(r.error().retryable);
    // Compared by its start, since the reader's text may go on with a position.
    EXPECT_TRUE(r.error().details.starts_with(c.details)) << c.body.substr(0, 60) << " -> " << r.error().details;
    EXPECT_EQ(r.error().details.find(secret), std::string::npos) << r.error().details;
  }
}

TEST(LoginAnswer, RefusalsCarryTheServersCodeAndCleanedMessage) {
  const std::string otp = R"({"error": "otp_required", "message": "Enter the code from your app."})";
  // Code and message are judged separately. \"Bad\" and \"bad-one\" are not usable codes and
  // become login_failed, yet the message \"m\" beside the first is kept. A code may have 64
  // characters but not 65; a message is cut at 300, and one left empty by cleaning gives the
  // standard text.
  const struct {
    long status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {401, otp, "otp_required", "Enter the code from your app."},
      {401, R"({"error": "bad_password", "message": "  Wrong\u0000 password.\n", "more": 1})", "bad_password",
       "Wrong password."},
      {403, "<html>denied</html>", "login_failed", "Sign-in failed."},
      {403, R"({"error": "Bad", "message": "m"})", "login_failed", "m"},
      {403, R"({"error": "bad-one"})", "login_failed", "Sign-in failed."},
      {403, R"({"error": ")" + std::string(65, 'e') + "\"}", "login_failed", "Sign-in failed."},
      {403, R"({"error": ")" + std::string(64, 'e') + "\"}", std::string(64, 'e'), "Sign-in failed."},
      {400, R"({"error": "", "message": " \u0007 "})", "login_failed", "Sign-in failed."},
      {400, R"({"error": null, "message": null})", "login_failed", "Sign-in failed."},
      // A wrong type makes the whole answer unusable, the well-formed message included.
      {400, R"({"error": 7, "message": "hello"})", "login_failed", "Sign-in failed."},
      {201, R"({"error": "created", "message": "Made."})", "created", "Made."},
      {404, R"({"message": ")" + std::string(310, 'x') + "\"}", "login_failed", std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the comparison below sees just the line of this call.
    LogCapture logs;
    const auto e = login_refusal(c.status, c.body);
    EXPECT_EQ(e.code, c.code) << c.body.substr(0, 60);
    EXPECT_EQ(e.message, c.message) << c.body.substr(0, 60);
    EXPECT_EQ(e.kind, core::ErrorKind::auth);
    EXPECT_FALSE(e.retryable);
    EXPECT_EQ(e.details, "HTTP " + std::to_string(c.status));
    // The log gets the checked code and the status but not the server's message. A code that was
    // replaced appears as login_failed here too.
    EXPECT_EQ(logs.lines_of("tamberol_core::accounts"),
              std::vector<std::string>{"INFO login rejected: " + c.code + " (HTTP " + std::to_string(c.status) + ")"});
  }
}

}  // namespace
}  // namespace tamberol::testing
