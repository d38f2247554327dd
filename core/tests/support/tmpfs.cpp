/*
 * Mounts a tmpfs with a size limit on a temporary folder and writes files until it is full. make()
 * sets mounted_ only after the mount succeeded, and the destructor relies on it to decide whether
 * to unmount. That happens before dir_ deletes the folder, which could not be removed while
 * mounted.
 */
#include "core/tests/support/tmpfs.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/file.h"

namespace tamberol::testing {

std::unique_ptr<Tmpfs> Tmpfs::make(uint64_t bytes, std::string* why) {
  std::unique_ptr<Tmpfs> fs(new Tmpfs());
  const std::string options = fmt::format("size={},mode=0755", bytes);
  if (::mount("tmpfs", fs->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Saved before the message is built, which may change errno.
    const int err = errno;
    if (why) *why = fmt::format("cannot mount a tmpfs on {}: {}", fs->path().string(), std::strerror(err));
    return nullptr;
  }
  fs->mounted_ = true;
  return fs;
}

Tmpfs::~Tmpfs() {
  if (mounted_ && ::umount2(path().c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << path() << ": " << std::strerror(errno);
  }
}

uint64_t fill_volume(const std::filesystem::path& path) {
  namespace platform = core::platform;
  auto file = platform::File::open(path, platform::OpenOptions::write_truncate());
  if (!file) {
    ADD_FAILURE() << "cannot open " << path << ": " << file.error().text();
    return 0;
  }
  const std::string block(64 * 1024, 'f');
  // Serves as the offset of the next write and as the result, so a partly taken block is continued
  // right where it stopped.
  uint64_t written = 0;
  for (;;) {
    auto n = file->write_at(std::span<const char>(block.data(), block.size()), written);
    if (!n) {
      if (n.error().kind != platform::OsErrorKind::storage_full) {
        ADD_FAILURE() << "filling " << path << ": " << n.error().text();
      }
      return written;
    }
    written += *n;
  }
}

}  // namespace tamberol::testing
