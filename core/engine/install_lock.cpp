/*
 * Makes a single attempt at the exclusive lock on `.lock` and sorts the outcome into a held lock,
 * busy or a file-system error.
 */
#include "core/engine/install_lock.h"

#include "core/platform/lock.h"

namespace tamberol::core {

Error install_busy_error() {
  return Error{.kind = ErrorKind::busy,
               .code = "busy",
               .message = "Another Tamberol launcher is updating the game right now.",
               .details = "",
               .retryable = false};
}

Result<InstallLock> acquire_install_lock(const std::filesystem::path& root) {
  const auto path = root / ".lock";
  auto locked = platform::try_lock_exclusive(path);
  if (!locked) return fail(io_error(locked.error(), path.string()));
  // The outer result carries a failed attempt; an empty inner value means another holder has the
  // lock.
  if (!*locked) return fail(install_busy_error());
  return InstallLock(std::move(**locked));
}

}  // namespace tamberol::core
