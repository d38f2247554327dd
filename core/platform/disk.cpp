/*
 * Answers three separate needs around disk space and descriptors: how much room a volume has,
 * copying one file over another, and raising the limit of open files. The copy starts with the
 * kernel's own call and, when that can't serve the two files, goes on in user space from the byte
 * already reached. The functions share no state.
 */
#include "core/platform/disk.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace tamberol::core::platform {

OsResult<uint64_t> free_bytes(const std::filesystem::path& path) {
  // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
  // 1,000 blocks of 4,096 bytes are 4,096,000 bytes.
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(OsError::last());
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

namespace {

// Returns the offset at which the input ended, not the bytes this call moved: started at 3 MiB in
// a 5 MiB file, it returns 5 MiB, which the caller takes as its total.
OsResult<uint64_t> copy_by_reading(const File& in, const File& out, uint64_t from_offset) {
  std::vector<char> buffer(1 << 20);
  uint64_t offset = from_offset;
  for (;;) {
    auto n = in.read_at(buffer, offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return offset;
    size_t written = 0;
    // One write may take only part of the buffer, so the rest is offered again from where it
    // stopped.
    while (written < *n) {
      auto w = out.write_at(std::span<const char>(buffer.data() + written, *n - written), offset + written);
      if (!w) return std::unexpected(w.error());
      // Without this a write that makes no progress would repeat forever.
      if (*w == 0) return std::unexpected(OsError::custom(OsErrorKind::write_zero, "short write"));
      written += *w;
    }
    offset += *n;
  }
}

}  // namespace

OsResult<uint64_t> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                     unsigned mode) {
  auto in = File::open(from, OpenOptions::read_only());
  if (!in) return std::unexpected(in.error());
  auto out = File::open(to, OpenOptions{.write = true, .create = true, .truncate = true, .no_follow = true,
                                        .mode = mode});
  if (!out) return std::unexpected(out.error());
  uint64_t copied = 0;
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own offsets, so each round
    // carries on where the last one ended.
    const ssize_t n = ::copy_file_range(in->native_handle(), nullptr, out->native_handle(), nullptr,
                                        size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      // Not possible between these files: copy the rest by hand.
      auto total = copy_by_reading(*in, *out, copied);
      if (!total) return std::unexpected(total.error());
      copied = *total;
      break;
    }
    return std::unexpected(OsError::last());
  }
  // The mode given to open is cut by the umask and ignored for a target that already existed, so
  // it is set here explicitly.
  if (auto m = out->set_mode(mode); !m) return std::unexpected(m.error());
  // Closed by hand because the destructor would drop an error reported at this point.
  if (auto c = out->close(); !c) return std::unexpected(c.error());
  return copied;
}

OsResult<uint64_t> raise_open_file_limit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(OsError::last());
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(OsError::last());
  }
  return static_cast<uint64_t>(lim.rlim_cur);
}

}  // namespace tamberol::core::platform
