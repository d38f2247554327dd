/*
 * Builds the launcher's error records and renders them as plain text, a debug form or JSON. The
 * factories end in make, with the kind, message and retry flag settled here and the details mostly
 * supplied by the caller. io_error and request_error classify lower-level failures: the first by
 * the kind of OS error, the second by the kind of request failure, handing status failures on to
 * http_status_error. The with_ functions take an existing error by value and replace only its
 * details.
 */
#include "core/errors/error.h"

#include <array>

#include <fmt/format.h>

namespace tamberol::core {
namespace {

struct KindNames {
  std::string_view text;
  std::string_view debug;
};

// Indexed by the numeric value of ErrorKind, so the rows must keep the enum's order: invalid_data
// is 3 and finds the fourth row. A new kind needs its row here and a larger array size; at()
// throws std::out_of_range for a value past the end.
constexpr std::array<KindNames, 16> kKindNames{{
    {"offline", "Offline"},
    {"server", "Server"},
    {"integrity", "Integrity"},
    {"invalid_data", "InvalidData"},
    {"rollback", "Rollback"},
    {"disk_full", "DiskFull"},
    {"permission", "Permission"},
    {"busy", "Busy"},
    {"io", "Io"},
    {"cancelled", "Cancelled"},
    {"auth", "Auth"},
    {"keychain", "Keychain"},
    {"not_installed", "NotInstalled"},
    {"unavailable", "Unavailable"},
    {"unsupported", "Unsupported"},
    {"internal", "Internal"},
}};

Error make(ErrorKind kind, std::string code, std::string message, std::string details, bool retryable) {
  return Error{kind, std::move(code), std::move(message), std::move(details), retryable};
}

// Escapes the quote, the backslash, newline, carriage return and tab; other bytes are copied
// unchanged. The text a"b comes out as "a\"b", with the outer quotes included.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement that itself contains the pattern is not
    // matched again.
    pos += to.size();
  }
}

// The URL with its query (and the '?') removed; a fragment is kept.
std::string without_query(std::string_view url) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  // Looked for only from the '?' onwards: "/f?x=1#p" becomes "/f#p", and "/f?x=1" becomes "/f".
  const size_t hash = url.find('#', q);
  std::string out(url.substr(0, q));
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

}  // namespace

std::string_view kind_text(ErrorKind kind) { return kKindNames.at(static_cast<size_t>(kind)).text; }
std::string_view kind_debug_name(ErrorKind kind) { return kKindNames.at(static_cast<size_t>(kind)).debug; }

std::string error_text(const Error& e) {
  if (e.details.empty()) return fmt::format("{} ({})", e.message, e.code);
  return fmt::format("{} ({}): {}", e.message, e.code, e.details);
}

std::string error_debug(const Error& e) {
  return fmt::format("Error {{ kind: {}, code: {}, message: {}, details: {}, retryable: {} }}",
                     kind_debug_name(e.kind), debug_quote(e.code), debug_quote(e.message),
                     debug_quote(e.details), e.retryable);
}

nlohmann::json error_to_json(const Error& e) {
  // nlohmann::json keeps object members sorted by key: code, details, kind, message, retryable.
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = std::string(kind_text(e.kind));
  j["code"] = e.code;
  j["message"] = e.message;
  j["details"] = e.details;
  j["retryable"] = e.retryable;
  return j;
}

Error with_detail(Error e, std::string details) {
  e.details = std::move(details);
  return e;
}

Error with_detail_str(Error e, std::string_view details) {
  e.details = std::string(details);
  return e;
}

Error with_json_detail(Error e, const json::JsonError& je) {
  e.details = je.text();
  return e;
}

// Picks the record by status: 404 is final, while 429 and 500 to 599 may be tried again. The
// details pass through unchanged in each case.
Error http_status_error(long status, std::string details) {
  if (status == 404) {
    return make(ErrorKind::server, "not_found", "The requested file is missing on the server.",
                std::move(details), false);
  }
  if (status == 429) {
    return make(ErrorKind::server, "rate_limited", "The server is busy. Try again in a moment.",
                std::move(details), true);
  }
  if (status >= 500 && status <= 599) {
    return make(ErrorKind::server, "server_error",
                "The Tamberol servers are having trouble. Try again soon.", std::move(details), true);
  }
  // Other statuses put their number in the message and are retryable only from 600 up, so 403
  // gives "The server answered with HTTP 403." and no retry.
  return make(ErrorKind::server, "http_error", fmt::format("The server answered with HTTP {}.", status),
              std::move(details), status >= 600);
}

Error invalid_login_response_error() {
  return make(ErrorKind::server, "invalid_login_response", "The sign-in server sent an invalid answer.", "",
              true);
}

Error internal_error(std::string details) {
  return make(ErrorKind::internal, "internal", "Something went wrong inside the launcher.", std::move(details),
              false);
}

Error internal_json_error(const json::JsonError& je) { return internal_error(je.text()); }

Error no_trusted_keys_error() { return internal_error("no trusted manifest keys"); }

// The caller's code tells integrity failures apart; the message is the same for each, and all are
// retryable.
Error integrity_error(std::string code, std::string details) {
  return make(ErrorKind::integrity, std::move(code), "Downloaded data failed verification.", std::move(details),
              true);
}

Error offline_error(std::string details) {
  return make(ErrorKind::offline, "offline", "Can't reach the Tamberol servers. Check your connection.",
              std::move(details), true);
}

Error cancelled_error() { return make(ErrorKind::cancelled, "cancelled", "Cancelled.", "", false); }

Error untrusted_url_error(std::string_view label, std::string_view url, std::string_view reason) {
  return make(ErrorKind::invalid_data, "untrusted_url", fmt::format("The server sent an untrusted {}.", label),
              fmt::format("{}: {}", url, reason), false);
}

Error response_too_large_error(std::string_view label, std::string details) {
  return make(ErrorKind::server, "response_too_large", fmt::format("The server sent an oversized {}.", label),
              std::move(details), true);
}

Error no_build_error() {
  return make(ErrorKind::unavailable, "no_build", "No build is available for your system yet.", "", false);
}

// The path and the system's text go into the details whichever branch is taken. Only a busy file
// is retryable; an OS error kind not tested below ends as the general "io" error.
Error io_error(const platform::OsError& os, std::string_view path) {
  using platform::OsErrorKind;
  std::string details = fmt::format("{}: {}", path, os.text());
  if (os.kind == OsErrorKind::storage_full || os.kind == OsErrorKind::quota_exceeded) {
    return make(ErrorKind::disk_full, "disk_full", "Your disk is full. Free up some space and try again.",
                std::move(details), false);
  }
  if (os.kind == OsErrorKind::file_busy) {
    return make(ErrorKind::busy, "file_in_use", "A game file is in use. Close the game and try again.",
                std::move(details), true);
  }
  if (os.kind == OsErrorKind::permission_denied || os.kind == OsErrorKind::read_only_filesystem) {
    return make(ErrorKind::permission, "permission_denied", "The launcher is not allowed to write to its folder.",
                std::move(details), false);
  }
  return make(ErrorKind::io, "io", "A file operation failed.", std::move(details), false);
}

Error request_error(const RequestFailure& failure) {
  std::string details = failure.text;
  // Wherever the full URL appears literally in the text, it is swapped for its form without the
  // query. A URL with no '?' would be replaced by itself, so the step is skipped.
  if (failure.url && failure.url->find('?') != std::string::npos) {
    replace_all(details, *failure.url, without_query(*failure.url));
  }
  // Causes follow nearest first, each after a colon: text "a" with causes "b" and "c" gives "a: b:
  // c".
  for (const auto& cause : failure.causes) {
    details += ": ";
    details += cause;
  }
  switch (failure.kind) {
    case RequestFailure::Kind::timeout:
    case RequestFailure::Kind::connect: return offline_error(std::move(details));
    case RequestFailure::Kind::redirect:
      return make(ErrorKind::server, "unexpected_redirect", "The server sent an unexpected redirect.",
                  std::move(details), true);
    case RequestFailure::Kind::status: return http_status_error(failure.status, std::move(details));
    // Leaves the switch for the offline error below, so a failure in building, sending, reading or
    // decoding is reported like a time-out and is retryable.
    case RequestFailure::Kind::other: break;
  }
  return offline_error(std::move(details));
}

}  // namespace tamberol::core
