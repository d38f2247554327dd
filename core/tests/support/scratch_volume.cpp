/*
 * Mounts small file systems of a chosen size for tests, fills them up and frees room on them
 * again. Both makers construct the object first, since its folder must exist before mount(2), and
 * set mounted_ only after the mount has succeeded, so a failed attempt removes its folders without
 * unmounting. The btrfs way has a fixed order: image file, mkfs, loop device, mount. The makers
 * report failure as a null pointer with the reason in *why, while the destructor, the filling and
 * the removal fail the running test instead.
 */
#include "core/tests/support/scratch_volume.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/file.h"
#include "core/platform/process.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// Owns one descriptor and closes it at scope end. A negative value stands for a failed open and is
// never closed. Copying is off because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The program on PATH or in the system folders, which a root shell has on PATH and a test's may not.
std::optional<fs::path> find_program(std::string_view name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Appended last, so a program found through PATH wins over one in the system folders.
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  // The last folder has no colon after it: find() gives npos, min() turns that into the length,
  // and start then passes the length and ends the loop. With "/bin:/usr/sbin:/sbin" the pieces are
  // 0-4, 5-14 and 15-20, and start ends at 21.
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    // An empty piece, as an unset PATH leaves at the front, is skipped; joined with the name it
    // would mean a file in the current folder.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// mkfs.btrfs on the image file; on failure, why (with what the program said).
bool make_btrfs(const fs::path& image, const fs::path& log_path, std::string* why) {
  namespace platform = core::platform;
  const auto mkfs = find_program("mkfs.btrfs");
  if (!mkfs) {
    *why = "mkfs.btrfs is missing (Debian package btrfs-progs)";
    return false;
  }
  auto log = platform::File::open(log_path, platform::OpenOptions::write_truncate());
  if (!log) {
    *why = fmt::format("cannot open {}: {}", log_path.string(), log.error().text());
    return false;
  }
  // Data and metadata in one space (the mode for small volumes): once the data has filled the volume there
  // is no room left either for a marker small enough to live among the metadata, as there is none on a
  // large volume whose metadata has filled too.
  auto child = platform::spawn_process(platform::SpawnRequest{.program = *mkfs,
                                                              .args = {"-q", "-f", "--mixed", image.string()},
                                                              .working_dir = image.parent_path(),
                                                              .environment = platform::current_environment(),
                                                              .stdout_file = &*log,
                                                              .stderr_file = &*log});
  if (!child) {
    *why = fmt::format("cannot start {}: {}", mkfs->string(), child.error().text());
    return false;
  }
  auto ended = child->wait();
  if (!ended || ended->exit_code != 0) {
    std::string said;
    if (auto f = platform::File::open(log_path, platform::OpenOptions::read_only())) {
      // Takes at most the first 4096 bytes of the log, then shrinks to what was read; a failed
      // read counts as 0 and leaves the text empty.
      said.resize(4096);
      said.resize(f->read_at(std::span<char>(said.data(), said.size()), 0).value_or(0));
    }
    *why = fmt::format("mkfs.btrfs failed on {}: {}", image.string(), said);
    return false;
  }
  return true;
}

// A free loop device bound to the image, that lets go of it by itself once nothing holds it open any more
// (the mount, then this descriptor). Another process may take the free device first: try again.
int attach_loop(const fs::path& image, std::string* why, std::string* device) {
  Fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control) {
    *why = fmt::format("cannot open /dev/loop-control: {}", errno_text(errno));
    return -1;
  }
  Fd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!backing) {
    *why = fmt::format("cannot open {}: {}", image.string(), errno_text(errno));
    return -1;
  }
  // LOOP_CTL_GET_FREE only names a device and does not reserve it, so another process can bind it
  // before LOOP_CONFIGURE does. That race shows as EBUSY and is the one error that leads to
  // another round; the others end the search at once.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (n < 0) {
      *why = fmt::format("no free loop device: {}", errno_text(errno));
      return -1;
    }
    *device = fmt::format("/dev/loop{}", n);
    const int fd = ::open(device->c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *why = fmt::format("cannot open {}: {}", *device, errno_text(errno));
      return -1;
    }
    // Binds the file and sets autoclear in one call, so the device is at no time bound without the
    // flag. The zeroed fields mean offset 0 and no size limit, that is the whole image. The kernel
    // keeps its own reference to the file, so backing may close on return.
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) return fd;
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err != EBUSY) {
      *why = fmt::format("cannot bind {} to {}: {}", *device, image.string(), errno_text(err));
      return -1;
    }
  }
  *why = "every free loop device was taken by someone else first";
  return -1;
}

}  // namespace

std::unique_ptr<ScratchVolume> ScratchVolume::tmpfs(uint64_t bytes, std::string* why) {
  std::unique_ptr<ScratchVolume> v(new ScratchVolume());
  // The size is given in bytes: 80 << 20 becomes "size=83886080,mode=0755".
  const std::string options = fmt::format("size={},mode=0755", bytes);
  if (::mount("tmpfs", v->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    if (why) *why = fmt::format("cannot mount a tmpfs on {}: {}", v->path().string(), errno_text(err));
    return nullptr;
  }
  v->mounted_ = true;
  return v;
}

std::unique_ptr<ScratchVolume> ScratchVolume::btrfs(uint64_t bytes, std::string* why) {
  std::string ignored;
  // Lets the code below and the helpers write *why without a null check.
  if (!why) why = &ignored;
  std::unique_ptr<ScratchVolume> v(new ScratchVolume());
  v->image_dir_.emplace();
  const fs::path image = *v->image_dir_ / "btrfs.img";
  {
    // ftruncate sets the length without writing data, so the image takes up disk space only as
    // blocks get written. The block closes the descriptor before mkfs opens the file.
    Fd file(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
      *why = fmt::format("cannot make the image {}: {}", image.string(), errno_text(errno));
      return nullptr;
    }
  }
  if (!make_btrfs(image, *v->image_dir_ / "mkfs.log", why)) return nullptr;
  std::string device;
  // Keeps the autoclearing device bound until the mount holds it; after a successful return the
  // mount is what keeps it. Declared after v, so on a failed mount it closes before v deletes the
  // image folder.
  Fd loop(attach_loop(image, why, &device));
  if (!loop) return nullptr;
  if (::mount(device.c_str(), v->path().c_str(), "btrfs", MS_NOSUID | MS_NODEV, nullptr) != 0) {
    *why = fmt::format("cannot mount the btrfs of {} on {}: {}", device, v->path().string(), errno_text(errno));
    return nullptr;  // closing the loop descriptor lets the device go
  }
  v->mounted_ = true;
  return v;
}

// The body runs before the members are destroyed, so the volume is detached before mount_point_
// deletes its folder. Otherwise that deletion would walk into the mounted file system and could
// not remove the folder itself.
ScratchVolume::~ScratchVolume() {
  if (mounted_ && ::umount2(path().c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << path() << ": " << errno_text(errno);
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
  // Both the next offset and the total. A write that takes only part of the block moves it by that
  // part, so no gap arises: counts of 65536 and 36864 give 102400.
  uint64_t written = 0;
  for (;;) {
    auto n = file->write_at(std::span<const char>(block.data(), block.size()), written);
    if (!n) {
      // A full volume is the expected end. Other errors fail the test, and the bytes written so
      // far are still returned.
      if (n.error().kind != platform::OsErrorKind::storage_full) {
        ADD_FAILURE() << "filling " << path << ": " << n.error().text();
      }
      return written;
    }
    written += *n;
  }
}

void remove_and_commit(const std::filesystem::path& path) {
  std::error_code ec;
  // A file that is not there sets no error, so removing it twice is no failure.
  std::filesystem::remove(path, ec);
  if (ec) ADD_FAILURE() << "cannot remove " << path << ": " << ec.message();
  // syncfs commits the whole file system that holds the descriptor. The parent folder supplies
  // one, as the file itself is gone by now.
  Fd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::syncfs(folder.get()) != 0) {
    ADD_FAILURE() << "cannot commit " << path.parent_path() << ": " << errno_text(errno);
  }
}

}  // namespace tamberol::testing
