#include "core/install/commit.h"

#include <atomic>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/engine/remove_tree.h"
#include "core/install/staging_marker.h"
#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/platform/real_dirs.h"
#include "core/random/prng.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

platform::OsResult<void> retried(const RenameFn& fn, const fs::path& from, const fs::path& to) {
  return rename_with_retry_using(from, to, fn, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

Status sync_file(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return fail(io_error(file.error(), path.string()));
  if (auto r = file->sync(); !r) return fail(io_error(r.error(), path.string()));
  return {};
}

// Flushes the paths on up to 16 threads at once: one flush at a time waits for a journal commit per
// file, while flushes issued together share commits and keep the disk's queue full. The first failure
// in path order is the result. Without threads to spare it flushes on the calling thread alone.
Status sync_all(const std::vector<fs::path>& paths, Status (*flush)(const fs::path&)) {
  constexpr size_t kFlushThreads = 16;
  std::vector<std::optional<Error>> failures(paths.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i; !failed.load() && (i = next.fetch_add(1)) < paths.size();) {
      if (auto r = flush(paths[i]); !r) {
        failures[i] = std::move(r).error();
        failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    try {
      for (size_t t = 1; t < std::min(kFlushThreads, paths.size()); ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // fewer helpers; the calling thread does the rest
    }
    work();
  }
  for (auto& f : failures) {
    if (f) return fail(std::move(*f));
  }
  return {};
}

// Every file of the build and every folder holding one reach the disk before the folder is published.
Status sync_build(const fs::path& folder, const manifest::Payload& payload) {
  std::set<fs::path> dirs{folder, folder / ".tamberol"};
  std::vector<fs::path> files;
  files.reserve(payload.files.size());
  for (const auto& entry : payload.files) {
    files.push_back(join_manifest_path(folder, entry.path));
    for (auto dir = files.back().parent_path(); dir != folder && dir.has_relative_path(); dir = dir.parent_path()) {
      if (!dirs.insert(dir).second) break;
    }
  }
  TRY_VOID(sync_all(files, sync_file));
  return sync_all(std::vector<fs::path>(dirs.begin(), dirs.end()), [](const fs::path& dir) -> Status {
    if (auto r = platform::sync_dir(dir); !r) return fail(io_error(r.error(), dir.string()));
    return {};
  });
}

// The rename into `builds` is durable before anyone records the new folder.
Status sync_published(const DataDirs& dirs, const fs::path& staging) {
  if (auto r = platform::sync_dir(dirs.builds); !r) return fail(io_error(r.error(), dirs.builds.string()));
  (void)platform::sync_dir(staging.parent_path());
  return {};
}

// Only a folder of the staging area's own becomes a build: a link there (or at its records' folder, which
// the commit makes when it is missing) would publish, or have the commit write into, whatever it points at.
Status check_real_staging(const fs::path& staging) {
  const auto refuse = [](const fs::path& dir) {
    return fail(io_error(platform::OsError::custom(platform::OsErrorKind::not_a_directory,
                                                   "not a folder of its own (a link or another kind of file)"),
                         dir.string()));
  };
  if (!platform::is_real_dir(staging)) return refuse(staging);
  const fs::path meta = staging / ".tamberol";
  if (platform::exists_no_follow(meta) && !platform::is_real_dir(meta)) return refuse(meta);
  return {};
}

// The resume marker stays until the build is in `builds`: a commit that stops before (a failed rename, a
// process that ends) leaves a paused download, which the next run verifies and commits without
// downloading, rather than a folder that no marker and no record keep.
void drop_resume_marker(const fs::path& build) {
  (void)platform::remove_file(staging_marker_path(build));
  (void)platform::remove_file(kept_marker_path(build));
  (void)platform::sync_dir(build / ".tamberol");
}

}  // namespace

std::string trash_dir_name(std::string_view build_name) {
  return fmt::format(".trash-{}-{:08x}", build_name, random::next_u32());
}

Result<BuildRecord> commit_build(const DataDirs& dirs, const fs::path& staging,
                                 const manifest::VerifiedManifest& manifest, std::string_view channel,
                                 CommitPolicy policy, const CommitSteps& steps) {
  auto log = log::get("tamberol_core::install");
  const RenameFn exchange = steps.exchange ? steps.exchange : RenameFn(platform::rename_exchange);
  const RenameFn rename = steps.rename ? steps.rename : RenameFn(platform::rename_noreplace);
  const auto& payload = manifest.payload();

  BuildRecord record;
  record.installed_at = now_unix_ms();
  const std::string name = fmt::format("{}_{}", payload.version, payload.seq);
  record.dir = name;
  record.channel = std::string(channel);
  record.version = payload.version;
  record.seq = payload.seq;
  record.manifest_sha256 = manifest.sha256();

  TRY_VOID(check_real_staging(staging));
  const fs::path meta = staging / ".tamberol";
  TRY_VOID(atomic_write(meta / "manifest.json", manifest.bytes()));

  fs::path target = dirs.builds / name;
  bool swap_in = false;
  if (platform::exists_no_follow(target)) {
    switch (policy) {
      case CommitPolicy::reuse_if_identical: {
        auto existing = load_build_record(target / ".tamberol" / "build.json");
        if (existing && *existing && (*existing)->manifest_sha256 == manifest.sha256()) {
          log->info("build {} is already installed; reusing it", name);
          TRY_VOID(remove_dir_tree(staging));
          return record;
        }
        record.dir = unique_dir_name(dirs.builds, name);
        break;
      }
      case CommitPolicy::new_directory:
        record.dir = unique_dir_name(dirs.builds, name);
        break;
      case CommitPolicy::replace:
        // The old folder leaves its name only in the same step that the new one takes it, so a crash never
        // leaves the name missing while state.json may still point at it.
        swap_in = true;
        break;
    }
    target = dirs.builds / record.dir;
  }

  TRY_VOID(sync_build(staging, payload));
  auto record_text = write_build_record(record);
  if (!record_text) return fail(record_text.error());
  TRY_VOID(atomic_write(meta / "build.json", *record_text));
  (void)platform::sync_dir(meta);

  if (swap_in) {
    if (auto swapped = retried(exchange, staging, target); swapped) {
      // The staging path now holds the old build, which is the cleanup's to remove.
      (void)retried(rename, staging, dirs.builds / trash_dir_name(name));
      TRY_VOID(sync_published(dirs, staging));
      drop_resume_marker(target);
      return record;
    } else {
      log->warn("cannot move {} aside ({}); using a new directory", target.string(), swapped.error().text());
      record.dir = unique_dir_name(dirs.builds, name);
      target = dirs.builds / record.dir;
      auto moved_text = TRY(write_build_record(record));
      TRY_VOID(atomic_write(meta / "build.json", moved_text));
    }
  }

  if (auto moved = retried(rename, staging, target); !moved) return fail(io_error(moved.error(), staging.string()));
  TRY_VOID(sync_published(dirs, staging));
  drop_resume_marker(target);
  return record;
}

}  // namespace tamberol::core
