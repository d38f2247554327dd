/*
 * Creates or adopts a folder and narrows it to its owner. After mkdir, the owner and mode are read
 * and changed through one descriptor, so a rename of the path in between cannot redirect them to
 * another folder.
 */
#include "core/platform/private_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberol::core::platform {
namespace {

constexpr mode_t kPrivateDirMode = 0700;

}  // namespace

OsResult<void> ensure_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), kPrivateDirMode) < 0 && errno != EEXIST) return std::unexpected(OsError::last());

  // Checks go through the opened folder, so what is checked is what the path named when it was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The lstat below may overwrite errno, so the error of the open is kept first.
    const int err = errno;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(OsError::custom(OsErrorKind::other, "refusing a symbolic link as a private folder"));
    }
    return std::unexpected(OsError::from_errno(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st{};
  if (::fstat(fd, &st) < 0) return std::unexpected(OsError::last());
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(
        OsError::custom(OsErrorKind::permission_denied, "the private folder is owned by another user"));
  }
  // An existing mode of 0750 gives 050 here and becomes 0700; 0500 gives 0 and is left as it is.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, kPrivateDirMode) < 0) return std::unexpected(OsError::last());
  return {};
}

}  // namespace tamberol::core::platform
