#pragma once

#include <functional>
#include <string>
#include <vector>

#include "installer/platform/real_disk.h"

namespace tamberol::setup::testing {

enum class Op {
  make_dir,
  create_file,
  write,
  sync_file,
  sync_dir,
  rename_noreplace,
  rename_exchange,
  rename_replace,
  make_symlink,
};

// Fails the nth call (from 1) of an operation whose path ends with `path_suffix` with errno `error`; for
// the renames the target path is matched.
struct Fault {
  Op op;
  std::string path_suffix;
  int nth = 1;
  int error = 0;
};

// The real disk with one fault injected.
class FaultyDisk final : public RealDisk {
 public:
  explicit FaultyDisk(Fault fault) : fault_(std::move(fault)) {}

  OsResult<void> make_dir(const std::filesystem::path& path) override;
  OsResult<std::unique_ptr<OutputFile>> create_file(const std::filesystem::path& path, unsigned mode) override;
  OsResult<void> sync_dir(const std::filesystem::path& path) override;
  OsResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsResult<void> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsResult<void> make_symlink(const std::filesystem::path& target, const std::filesystem::path& path) override;

  // Whether the fault was met (a test whose fault never fires tests nothing).
  bool fired() const { return fired_; }
  // True when this call is the one to fail.
  bool strikes(Op op, const std::filesystem::path& path);
  int error() const { return fault_.error; }

 private:
  Fault fault_;
  int seen_ = 0;
  bool fired_ = false;
};

// The real disk that calls `before` ahead of every removal (of a file, a link, a folder tree or an empty
// folder), with the path about to go: where a test makes something happen in the middle of a run.
class WatchedDisk final : public RealDisk {
 public:
  explicit WatchedDisk(std::function<void(const std::filesystem::path&)> before) : before_(std::move(before)) {}

  OsResult<void> remove_all(const std::filesystem::path& path) override;
  OsResult<void> remove_empty_dir(const std::filesystem::path& path) override;

 private:
  std::function<void(const std::filesystem::path&)> before_;
};

}  // namespace tamberol::setup::testing
