/*
 * Pins down the errors the launcher shows and logs: their text, debug and JSON forms, and how HTTP
 * statuses, errno values, failed requests and JSON parse failures are turned into them. The
 * mapping tests run tables of inputs through one function and compare code, kind and the retryable
 * flag. Messages are compared word for word, so a change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/errors/error.h"

namespace tamberol::core {
namespace {

TEST(ErrorText, DetailsAreJoinedWithOneColon) {
  // Empty details add no colon at all, whereas the offline error below gets ": " and its details
  // after the code.
  EXPECT_EQ(error_text(cancelled_error()), "Cancelled. (cancelled)");
  EXPECT_EQ(error_text(offline_error("connection refused")),
            "Can't reach the Tamberol servers. Check your connection. (offline): connection refused");
}

TEST(ErrorText, DebugFormListsFieldsInOrder) {
  // Quotes inside a value are escaped, so a "b" is printed with a backslash before each inner
  // quote and the field borders stay readable.
  EXPECT_EQ(error_debug(with_detail(cancelled_error(), "a \"b\"")),
            "Error { kind: Cancelled, code: \"cancelled\", message: \"Cancelled.\", details: \"a \\\"b\\\"\", "
            "retryable: false }");
}

TEST(ErrorJson, MembersInKeyOrderAndDetailsAlwaysAString) {
  // The details member is present even when it is empty, so a reader of the JSON can rely on
  // finding a string there.
  EXPECT_EQ(error_to_json(cancelled_error()).dump(),
            R"({"code":"cancelled","details":"","kind":"cancelled","message":"Cancelled.","retryable":false})");
  EXPECT_EQ(error_to_json(untrusted_url_error("download location", "https://x.test/", "host not allowed")).dump(),
            R"({"code":"untrusted_url","details":"https://x.test/: host not allowed","kind":"invalid_data",)"
            R"("message":"The server sent an untrusted download location.","retryable":false})");
}

TEST(HttpStatusError, MapsStatusToCodeAndRetryable) {
  struct Case {
    long status;
    const char* code;
    bool retryable;
    const char* message;
  };
  // The code alone does not decide retryable: 403, 301 and 600 all give http_error, yet 600 may be
  // retried while the other two may not. Such statuses also put their number into the message,
  // unlike 404, 429, 500 and 503, which have fixed texts.
  const Case cases[] = {
      {404, "not_found", false, "The requested file is missing on the server."},
      {429, "rate_limited", true, "The server is busy. Try again in a moment."},
      {503, "server_error", true, "The Tamberol servers are having trouble. Try again soon."},
      {500, "server_error", true, "The Tamberol servers are having trouble. Try again soon."},
      {403, "http_error", false, "The server answered with HTTP 403."},
      {301, "http_error", false, "The server answered with HTTP 301."},
      {600, "http_error", true, "The server answered with HTTP 600."},
  };
  for (const auto& c : cases) {
    const Error e = http_status_error(c.status, "d");
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.kind, ErrorKind::server);
    EXPECT_EQ(e.retryable, c.retryable) << c.status;
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.details, "d");
  }
}

TEST(IoError, MapsErrnoToKind) {
  struct Case {
    int errnum;
    const char* code;
    ErrorKind kind;
    bool retryable;
  };
  // Several errno values share one result, such as ENOSPC and EDQUOT for a full disk. ENOENT
  // stands for the values without a special case and falls back to the plain io kind. Of these
  // rows, only the two for a file in use are retryable.
  const Case cases[] = {
      {ENOSPC, "disk_full", ErrorKind::disk_full, false}, {EDQUOT, "disk_full", ErrorKind::disk_full, false},
      {EACCES, "permission_denied", ErrorKind::permission, false},
      {EPERM, "permission_denied", ErrorKind::permission, false},
      {EROFS, "permission_denied", ErrorKind::permission, false},
      {ETXTBSY, "file_in_use", ErrorKind::busy, true}, {EBUSY, "file_in_use", ErrorKind::busy, true},
      {ENOENT, "io", ErrorKind::io, false},
  };
  for (const auto& c : cases) {
    const Error e = io_error(platform::OsError::from_errno(c.errnum), "/data/state.json");
    EXPECT_EQ(e.code, c.code) << c.errnum;
    EXPECT_EQ(e.kind, c.kind) << c.errnum;
    EXPECT_EQ(e.retryable, c.retryable) << c.errnum;
  }
  // Details are built as the path, the system's text and the errno number, which is 2 for ENOENT
  // on Linux.
  EXPECT_EQ(io_error(platform::OsError::from_errno(ENOENT), "/x").details,
            "/x: No such file or directory (os error 2)");
  EXPECT_EQ(io_error(platform::OsError::from_errno(ENOSPC), "/x").message,
            "Your disk is full. Free up some space and try again.");
}

TEST(RequestError, QueryIsRemovedWhereverTheUrlAppears) {
  RequestFailure f;
  f.kind = RequestFailure::Kind::other;
  f.url = "https://cdn.test/a?token=secret#frag";
  // The address occurs twice in the text, so replacing just the first match would fail. The query
  // is cut out from the question mark up to the hash, and the fragment stays: a?token=secret#frag
  // becomes a#frag.
  f.text = "error sending request for url (https://cdn.test/a?token=secret#frag) twice "
           "https://cdn.test/a?token=secret#frag";
  f.causes = {"https://cdn.test/a?token=secret#frag stays in causes"};
  const Error e = request_error(f);
  EXPECT_EQ(e.code, "offline");
  EXPECT_EQ(e.details,
            "error sending request for url (https://cdn.test/a#frag) twice https://cdn.test/a#frag: "
            "https://cdn.test/a?token=secret#frag stays in causes");
}

TEST(RequestError, Classification) {
  // The fields are, in order, kind, text, address, causes and HTTP status. The status is 0 where
  // the failure carries no answer from a server.
  RequestFailure timeout{RequestFailure::Kind::timeout, "operation timed out", std::nullopt, {}, 0};
  EXPECT_EQ(request_error(timeout).code, "offline");
  EXPECT_TRUE(request_error(timeout).retryable);
  RequestFailure redirect{RequestFailure::Kind::redirect, "too many redirects", std::nullopt, {}, 0};
  EXPECT_EQ(request_error(redirect).code, "unexpected_redirect");
  EXPECT_EQ(request_error(redirect).message, "The server sent an unexpected redirect.");
  // A status failure takes its code from the HTTP number, 404 giving not_found, but keeps the
  // request's own text as details.
  RequestFailure status{RequestFailure::Kind::status, "HTTP status client error (404 Not Found)", std::nullopt, {}, 404};
  EXPECT_EQ(request_error(status).code, "not_found");
  EXPECT_EQ(request_error(status).details, "HTTP status client error (404 Not Found)");
}

TEST(WithJsonDetail, PositionOnlyWhenKnown) {
  EXPECT_EQ(with_json_detail(internal_error(""), json::JsonError{"trailing characters", 3, 7}).details,
            "trailing characters at line 3 column 7");
  // A line and column of 0 mean that the position is unknown, so no "at line" part is added.
  EXPECT_EQ(internal_json_error(json::JsonError{"no position", 0, 0}).details, "no position");
}

}  // namespace
}  // namespace tamberol::core
