#pragma once

#include <string>
#include <system_error>

namespace tamberol::core::platform {

// What went wrong in a system call, grouped the way callers need to decide on it.
enum class OsErrorKind {
  not_found,
  permission_denied,
  already_exists,
  storage_full,
  quota_exceeded,
  read_only_filesystem,
  file_busy,
  interrupted,
  timed_out,
  would_block,
  write_zero,
  unexpected_eof,
  invalid_input,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  too_many_open_files,
  other,
};

// An operating-system error: the errno (0 for errors raised by our own code, such as a short write),
// its kind and its text.
struct OsError {
  int code = 0;
  OsErrorKind kind = OsErrorKind::other;
  std::string message;

  static OsError from_errno(int errnum);
  static OsError from_error_code(const std::error_code& ec);
  static OsError custom(OsErrorKind kind, std::string message);
  // The errno of the calling thread's last failed call.
  static OsError last();

  // "No such file or directory (os error 2)" for system errors, the message alone for our own.
  std::string text() const;
};

OsErrorKind kind_of_errno(int errnum);

}  // namespace tamberol::core::platform
