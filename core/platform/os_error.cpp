/*
 * Builds OsError values from errno numbers, from std::error_code or from the program's own
 * messages. The routes that carry a system number meet in from_errno, which adds the kind callers
 * branch on and the system's text; errors made by custom have code 0, and text() uses that to tell
 * the two apart.
 */
#include "core/platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace tamberol::core::platform {

// Several numbers may share a kind, and the original stays in the error's code. Numbers not
// listed, such as EXDEV or ELOOP, become other, so callers that need those must look at the
// number.
OsErrorKind kind_of_errno(int errnum) {
  switch (errnum) {
    case ENOENT: return OsErrorKind::not_found;
    case EACCES:
    case EPERM: return OsErrorKind::permission_denied;
    case EEXIST: return OsErrorKind::already_exists;
    case ENOSPC: return OsErrorKind::storage_full;
    case EDQUOT: return OsErrorKind::quota_exceeded;
    case EROFS: return OsErrorKind::read_only_filesystem;
    case ETXTBSY:
    case EBUSY: return OsErrorKind::file_busy;
    case EINTR: return OsErrorKind::interrupted;
    case ETIMEDOUT: return OsErrorKind::timed_out;
    // EWOULDBLOCK has the same value on Linux, so it lands here too.
    case EAGAIN: return OsErrorKind::would_block;
    case EINVAL: return OsErrorKind::invalid_input;
    case ENOTDIR: return OsErrorKind::not_a_directory;
    case EISDIR: return OsErrorKind::is_a_directory;
    case ENOTEMPTY: return OsErrorKind::directory_not_empty;
    case EMFILE:
    case ENFILE: return OsErrorKind::too_many_open_files;
    default: return OsErrorKind::other;
  }
}

OsError OsError::from_errno(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return OsError{errnum, kind_of_errno(errnum), text};
}

OsError OsError::from_error_code(const std::error_code& ec) {
  // On Linux both categories hold errno numbers; values of any other category would be misread as
  // errno, so only their message is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return OsError{0, OsErrorKind::other, ec.message()};
}

OsError OsError::custom(OsErrorKind kind, std::string message) {
  return OsError{0, kind, std::move(message)};
}

OsError OsError::last() { return from_errno(errno); }

// ENOENT, number 2, reads "No such file or directory (os error 2)"; a custom error gives its
// message alone.
std::string OsError::text() const {
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace tamberol::core::platform
