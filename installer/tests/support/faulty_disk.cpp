/*
 * Wraps the real disk so that one chosen operation fails with a chosen error, and lets a callback
 * run just before removals. Each faulty operation first asks strikes(), which keeps the count for
 * the whole disk; on a hit the error comes back, otherwise the real operation runs. Created files
 * are wrapped too, so their writes and syncs feed the same count.
 */
#include "installer/tests/support/faulty_disk.h"

namespace tamberol::setup::testing {
namespace {

namespace fs = std::filesystem;
using core::platform::OsError;

std::unexpected<OsError> injected(int error) { return std::unexpected(OsError::from_errno(error)); }

class FaultyOutputFile final : public OutputFile {
 public:
  FaultyOutputFile(std::unique_ptr<OutputFile> inner, FaultyDisk& disk, fs::path path)
      : inner_(std::move(inner)), disk_(disk), path_(std::move(path)) {}

  OsResult<void> write(std::span<const char> bytes) override {
    // The half is rounded down: 5 bytes leave 2 on disk, 1 byte leaves none. The inner result is
    // dropped because the injected error is reported either way.
    if (disk_.strikes(Op::write, path_)) {
      // Part of the bytes reach the disk before it is full, as a real full disk does.
      (void)inner_->write(bytes.first(bytes.size() / 2));
      return injected(disk_.error());
    }
    return inner_->write(bytes);
  }
  OsResult<void> sync() override {
    if (disk_.strikes(Op::sync_file, path_)) return injected(disk_.error());
    return inner_->sync();
  }
  OsResult<void> close() override { return inner_->close(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  // Held by reference, so the disk must outlive every file it created.
  FaultyDisk& disk_;
  fs::path path_;
};

}  // namespace

bool FaultyDisk::strikes(Op op, const fs::path& path) {
  // The suffix is compared as plain text, not by path component: "b.txt" also matches "ab.txt".
  // Calls that don't match leave the count alone.
  if (op != fault_.op || !path.string().ends_with(fault_.path_suffix)) return false;
  // Only the nth match fails: counting from 0 with nth 2, the first passes, the second fails and
  // later ones pass again.
  if (++seen_ != fault_.nth) return false;
  fired_ = true;
  return true;
}

OsResult<void> FaultyDisk::make_dir(const fs::path& path) {
  if (strikes(Op::make_dir, path)) return injected(fault_.error);
  return RealDisk::make_dir(path);
}

OsResult<std::unique_ptr<OutputFile>> FaultyDisk::create_file(const fs::path& path, unsigned mode) {
  if (strikes(Op::create_file, path)) return injected(fault_.error);
  auto file = RealDisk::create_file(path, mode);
  if (!file) return file;
  return std::make_unique<FaultyOutputFile>(std::move(*file), *this, path);
}

OsResult<void> FaultyDisk::sync_dir(const fs::path& path) {
  if (strikes(Op::sync_dir, path)) return injected(fault_.error);
  return RealDisk::sync_dir(path);
}

OsResult<void> FaultyDisk::rename_noreplace(const fs::path& from, const fs::path& to) {
  // Renames are matched by their destination, so a suffix naming the source does not strike.
  if (strikes(Op::rename_noreplace, to)) return injected(fault_.error);
  return RealDisk::rename_noreplace(from, to);
}

OsResult<void> FaultyDisk::rename_exchange(const fs::path& a, const fs::path& b) {
  if (strikes(Op::rename_exchange, b)) return injected(fault_.error);
  return RealDisk::rename_exchange(a, b);
}

OsResult<void> FaultyDisk::rename_replace(const fs::path& from, const fs::path& to) {
  if (strikes(Op::rename_replace, to)) return injected(fault_.error);
  return RealDisk::rename_replace(from, to);
}

OsResult<void> FaultyDisk::make_symlink(const fs::path& target, const fs::path& path) {
  if (strikes(Op::make_symlink, path)) return injected(fault_.error);
  return RealDisk::make_symlink(target, path);
}

OsResult<void> WatchedDisk::remove_all(const fs::path& path) {
  before_(path);
  return RealDisk::remove_all(path);
}

OsResult<void> WatchedDisk::remove_empty_dir(const fs::path& path) {
  before_(path);
  return RealDisk::remove_empty_dir(path);
}

}  // namespace tamberol::setup::testing
