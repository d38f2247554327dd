#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_error.h"
#include "core/platform/os_error.h"

namespace tamberol::core {

// Groups error codes for the page. The numbers are stable: they are the stored byte.
enum class ErrorKind : uint8_t {
  offline = 0,
  server = 1,
  integrity = 2,
  invalid_data = 3,
  rollback = 4,
  disk_full = 5,
  permission = 6,
  busy = 7,
  io = 8,
  cancelled = 9,
  auth = 10,
  keychain = 11,
  not_installed = 12,
  unavailable = 13,
  unsupported = 14,
  internal = 15,
};

// snake_case form used in JSON and IPC ("invalid_data").
std::string_view kind_text(ErrorKind kind);
// Variant name used by the debug form ("InvalidData").
std::string_view kind_debug_name(ErrorKind kind);

// The one user-facing error record: every fallible operation returns it.
struct Error {
  ErrorKind kind = ErrorKind::internal;
  std::string code;
  std::string message;
  std::string details;  // empty when there are none
  bool retryable = false;

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// "{message} ({code})" or "{message} ({code}): {details}".
std::string error_text(const Error& e);
// Error { kind: Offline, code: "offline", message: "...", details: "", retryable: true }
std::string error_debug(const Error& e);
// {code, details, kind, message, retryable}: the answer of a failed IPC command.
nlohmann::json error_to_json(const Error& e);

Error with_detail(Error e, std::string details);
Error with_detail_str(Error e, std::string_view details);
Error with_json_detail(Error e, const json::JsonError& je);

Error http_status_error(long status, std::string details);
Error invalid_login_response_error();
Error internal_error(std::string details);
Error internal_json_error(const json::JsonError& je);
Error no_trusted_keys_error();
Error integrity_error(std::string code, std::string details);
Error offline_error(std::string details);
Error cancelled_error();
Error untrusted_url_error(std::string_view label, std::string_view url, std::string_view reason);
Error response_too_large_error(std::string_view label, std::string details);
Error no_build_error();
Error io_error(const platform::OsError& os, std::string_view path);

// Turns an optional platform build into a result (no_build when absent).
template <typename T>
Result<T> require_build(std::optional<T> build) {
  if (!build) return fail(no_build_error());
  return std::move(*build);
}

// A failure reported by the HTTP client, as the client saw it.
struct RequestFailure {
  enum class Kind {
    timeout,   // the client's own time-out, or a time-out below it
    connect,   // could not connect (refused, unresolvable, unreachable)
    redirect,  // a redirect that the client's redirect rule rejects
    status,    // an error status that the client was asked to check
    other,     // building, sending, reading or decoding
  };
  Kind kind = Kind::other;
  std::string text;
  std::optional<std::string> url;   // the request's URL, when known
  std::vector<std::string> causes;  // nearest first
  long status = 0;                  // for Kind::status
};

Error request_error(const RequestFailure& failure);

}  // namespace tamberol::core

// Propagate the error of a Result-returning expression; evaluate to its value.
#define TRY(...)                                                          \
  ({                                                                      \
    auto tamberol_try_result_ = (__VA_ARGS__);                            \
    if (!tamberol_try_result_) [[unlikely]]                               \
      return ::std::unexpected(std::move(tamberol_try_result_).error());  \
    std::move(*tamberol_try_result_);                                     \
  })

// Propagate the error of a Result<void>-returning expression.
#define TRY_VOID(...)                                                     \
  do {                                                                    \
    auto tamberol_try_result_ = (__VA_ARGS__);                            \
    if (!tamberol_try_result_) [[unlikely]]                               \
      return ::std::unexpected(std::move(tamberol_try_result_).error());  \
  } while (0)
