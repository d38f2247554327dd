/*
 * Turns an operating-system error into the installer's failure value, with the text and the
 * disk-full flag set together.
 */
#include "installer/result.h"

namespace tamberol::setup {

std::unexpected<Failure> os_failure(std::string_view action, const std::filesystem::path& path,
                                    const core::platform::OsError& error) {
  using Kind = core::platform::OsErrorKind;
  // A spent quota counts as a full disk, since freeing space helps in both cases.
  const bool full = error.kind == Kind::storage_full || error.kind == Kind::quota_exceeded;
  std::string message = "Could not " + std::string(action) + " " + path.string() + ": " + error.text();
  if (full) message += ". The disk is full: free some space and run the installer again";
  return std::unexpected(Failure{std::move(message), full});
}

}  // namespace tamberol::setup
