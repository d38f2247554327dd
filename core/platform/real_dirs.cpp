/*
 * Builds a chain of real folders below a base, holding a descriptor for the current folder and
 * resolving the next name relative to it. Since each step starts from an open folder, renaming or
 * replacing a parent meanwhile cannot lead the walk elsewhere. open_real_child settles one name by
 * trying, clearing what is in the way and trying again; make_real_dirs checks the whole relative
 * path first and then walks it.
 */
#include "core/platform/real_dirs.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberol::core::platform {
namespace {

// A folder descriptor, closed at scope end.
class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(DirFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Closes the folder held so far before taking over the other; the moved-from object is left with
  // -1, so no descriptor is closed twice.
  DirFd& operator=(DirFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Each pass settles one thing in the way (a missing folder, a link); more than a few passes means that
// something else keeps changing the name.
constexpr int kPasses = 8;

std::unexpected<OsError> os_failure(int errnum) { return std::unexpected(OsError::from_errno(errnum)); }

// A missing folder takes two passes, one to make it and one to open it; a link takes three, as it
// is removed first. What mkdirat made is never assumed to be still there: only a successful open
// returns.
OsResult<DirFd> open_real_child(int parent, const std::string& name) {
  for (int pass = 0; pass < kPasses; ++pass) {
    const int fd = ::openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd >= 0) return DirFd(fd);
    const int err = errno;
    if (err == EINTR) continue;
    if (err == ENOENT) {
      // EEXIST means that something else took the name first; the next pass looks at what it is.
      if (::mkdirat(parent, name.c_str(), 0777) < 0 && errno != EEXIST) return os_failure(errno);
      continue;
    }
    // Neither error tells for certain whether a link or another kind of file is in the way, so the
    // name itself is examined next.
    if (err != ELOOP && err != ENOTDIR) return os_failure(err);
    struct stat st{};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
      if (errno == ENOENT) continue;
      return os_failure(errno);
    }
    if (!S_ISLNK(st.st_mode)) return os_failure(ENOTDIR);
    // Unlinking the link itself: whatever it points at stays as it is.
    if (::unlinkat(parent, name.c_str(), 0) < 0 && errno != ENOENT) return os_failure(errno);
  }
  return std::unexpected(OsError::custom(OsErrorKind::other, "the folder keeps changing while it is made"));
}

}  // namespace

OsResult<void> make_real_dirs(const std::filesystem::path& base, const std::filesystem::path& relative) {
  if (relative.has_root_path()) {
    return std::unexpected(OsError::custom(OsErrorKind::invalid_input, "not a relative path"));
  }
  // The whole path is checked before anything is touched, so a refused path leaves no folders
  // behind.
  for (const auto& part : relative) {
    if (part == "." || part == "..") {
      return std::unexpected(OsError::custom(OsErrorKind::invalid_input, "a path with . or .. in it"));
    }
  }
  const int fd = ::open(base.c_str(), kDirFlags);
  if (fd < 0) return os_failure(errno);
  DirFd current(fd);
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty()) continue;  // what a trailing separator leaves
    auto child = open_real_child(current.get(), name);
    if (!child) return std::unexpected(child.error());
    // The parent is closed only now, after the child was opened through it.
    current = std::move(*child);
  }
  return {};
}

bool is_real_dir(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tamberol::core::platform
