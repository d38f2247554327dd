/*
 * Deletes build and staging folders that nothing needs any more. Each cleanup first brings the
 * state up to date, then works out the names to keep in both areas from one copy of it, and only
 * then removes the other directories. Pruning first drops previous builds from the state and
 * leaves their folders to that same cleanup. Except for the locking variant and the discarding of
 * a paused download, which take the install lock themselves, callers must already hold it.
 */
#include "core/install/cleanup.h"

#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/engine/install_lock.h"
#include "core/engine/remove_tree.h"
#include "core/install/installed_build.h"
#include "core/install/staging_marker.h"
#include "core/log/log.h"
#include "core/platform/os_error.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

using NameSet = std::set<std::string, std::less<>>;

// Folder names are compared as text; bytes that are not UTF-8 become replacement characters.
std::string entry_name(const fs::directory_entry& entry) {
  const auto u8 = entry.path().filename().u8string();
  return std::string(u8.begin(), u8.end());
}

NameSet kept_builds(const StateFile& state, const std::set<std::string>& in_use) {
  // Builds of running games come first, as they may no longer appear in any channel's record.
  NameSet keep(in_use.begin(), in_use.end());
  for (const auto& [name, channel] : state.channels) {
    if (channel.installed) keep.insert(channel.installed->dir);
    if (channel.previous) keep.insert(channel.previous->dir);
  }
  return keep;
}

const BuildRecord* installed_record(const StateFile& state, const std::string& channel) {
  auto it = state.channels.find(channel);
  if (it == state.channels.end() || !it->second.installed) return nullptr;
  return &*it->second.installed;
}

// A staging folder is worth keeping while it holds a build newer than its channel's installed one, or a
// re-install of the installed build itself whose folder has gone (that job stages the same sequence
// again, and what it staged so far must survive a pause).
bool worth_keeping(const StagingInfo& marker, const StateFile& state, const DataDirs& dirs) {
  const BuildRecord* installed = installed_record(state, marker.channel);
  // With nothing installed, any staged build of the channel is still of use. Otherwise, with seq
  // 12 installed, a marker for 13 is kept, one for 11 is not, and one for 12 depends on the
  // re-install check below.
  if (!installed) return true;
  if (marker.seq > installed->seq) return true;
  return reinstalls_installed(dirs, *installed, marker.seq, marker.manifest_sha256);
}

NameSet kept_staging(const DataDirs& dirs, const StateFile& state) {
  NameSet keep;
  std::error_code ec;
  fs::directory_iterator it(dirs.staging, ec);
  if (ec) return keep;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A folder without a readable marker gets no place in the set, so it is removed as something
    // that cannot be resumed.
    auto marker = read_staging_marker(it->path());
    if (marker && worth_keeping(*marker, state, dirs)) keep.insert(entry_name(*it));
  }
  return keep;
}

void remove_unkept(const fs::path& folder, const NameSet& keep) {
  auto log = log::get("tamberol_core::install");
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (keep.contains(entry_name(entry))) continue;
    // The type check and the removal use error codes of their own, because the loop reads ec to
    // decide whether the listing itself failed.
    std::error_code type_ec;
    // The status is taken without following links, so a link to a directory is seen as a link and
    // skipped.
    const auto status = entry.symlink_status(type_ec);
    if (type_ec || status.type() != fs::file_type::directory) continue;
    std::error_code rm_ec;
    const auto removed = fs::remove_all(entry.path(), rm_ec);
    // A count of 0 without an error means that the folder was already gone; it is turned into an
    // error so that the log does not claim a removal.
    if (!rm_ec && removed == 0) rm_ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (rm_ec) {
      log->warn("could not remove {} yet: {}", entry.path().string(), platform::OsError::from_error_code(rm_ec).text());
    } else {
      log->info("removed {}", entry.path().string());
    }
  }
}

}  // namespace

void cleanup_build_dirs(const DataDirs& dirs, const BuildTrust& trust, StateStore& state, InstanceRegistry& instances) {
  (void)prune_dead_instances(instances);
  if (auto fresh = take_in_data_folder(dirs, trust, state); !fresh) {
    log::get("tamberol_core::engine")->info("skipping cleanup: {}", error_text(fresh.error()));
    return;
  }
  // Both sets are drawn from this one copy, taken after the reload, so builds and staging folders
  // are judged against the same records.
  const StateFile copy = state.clone();
  const NameSet keep_builds = kept_builds(copy, builds_in_use(instances));
  const NameSet keep_staging = kept_staging(dirs, copy);
  remove_unkept(dirs.builds, keep_builds);
  remove_unkept(dirs.staging, keep_staging);
}

void cleanup_under_lock(const DataDirs& dirs, const BuildTrust& trust, StateStore& state, InstanceRegistry& instances) {
  // The lock object lives until the function returns and so covers the whole cleanup.
  auto lock = acquire_install_lock(dirs.root);
  if (!lock) {
    log::get("tamberol_core::engine")->info("skipping cleanup: {}", error_text(lock.error()));
    return;
  }
  cleanup_build_dirs(dirs, trust, state, instances);
}

bool prune_previous_builds(const DataDirs& dirs, const BuildTrust& trust, StateStore& state,
                           InstanceRegistry& instances) {
  const std::set<std::string> in_use = builds_in_use(instances);
  bool changed = false;
  auto saved = state.update([&](StateFile& copy) -> Status {
    // Installed folders of all channels are collected before any record is dropped, since one
    // channel's previous build can be another's installed one. If channel A has 1.2_40 as previous
    // and channel B has it installed, A keeps its record.
    std::set<std::string> installed;
    for (const auto& [name, channel] : copy.channels) {
      if (channel.installed) installed.insert(channel.installed->dir);
    }
    for (auto& [name, channel] : copy.channels) {
      if (!channel.previous) continue;
      if (in_use.contains(channel.previous->dir) || installed.contains(channel.previous->dir)) continue;
      channel.previous.reset();
      changed = true;
    }
    return {};
  });
  // When the update fails, the changed flag may already be set, but no folder is touched.
  if (!saved) {
    log::get("tamberol_core::engine")->warn("could not prune previous builds: {}", error_text(saved.error()));
    return false;
  }
  // The cleanup runs only after the update has succeeded, since it reloads the state and would
  // otherwise still find the dropped builds recorded.
  if (!changed) return false;
  cleanup_build_dirs(dirs, trust, state, instances);
  return true;
}

Status discard_paused_download(const DataDirs& dirs, std::string_view platform_key, const RemoteConfig& config) {
  auto build = platform_build_for(config, platform_key);
  // This returns before the lock is requested, so a platform without a build never reports busy.
  if (!build) return {};
  auto lock = TRY(acquire_install_lock(dirs.root));
  // The folder name joins version and seq, so version 1.4.0 with seq 52 gives 1.4.0_52; staging
  // folders of other releases stay.
  return remove_dir_tree(dirs.staging / fmt::format("{}_{}", build->release->version, build->release->seq));
}

// The engine overloads add no rules of their own: the locking demands on the caller are those of
// the functions they forward to.
void cleanup_build_dirs(Engine& engine) {
  cleanup_build_dirs(engine.dirs, build_trust(engine), engine.install_state, *engine.instance_registry);
}

void cleanup_under_lock(Engine& engine) {
  cleanup_under_lock(engine.dirs, build_trust(engine), engine.install_state, *engine.instance_registry);
}

bool prune_previous_builds(Engine& engine) {
  return prune_previous_builds(engine.dirs, build_trust(engine), engine.install_state, *engine.instance_registry);
}

Status discard_paused_download(const Engine& engine, const RemoteConfig& config) {
  return discard_paused_download(engine.dirs, engine.platform_key, config);
}

}  // namespace tamberol::core
