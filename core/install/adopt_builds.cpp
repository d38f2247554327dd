/*
 * Finds complete build folders that the state does not mention and records them as installed. The
 * scan skips folders already recorded, checks the rest against their own build.json and stored
 * manifest, and keeps one candidate per channel. It runs first on a copy of the state and, if that
 * finds something, again inside the state update, whose result is what gets recorded.
 */
#include "core/install/adopt_builds.h"

#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "core/install/install_job.h"
#include "core/install/installed_build.h"
#include "core/install/manifest_download.h"
#include "core/log/log.h"
#include "core/manifest/verify.h"
#include "core/platform/real_dirs.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

// The record of a folder that a commit completed, when everything about it agrees.
std::optional<BuildRecord> committed_build(const DataDirs& dirs, const BuildTrust& trust, const fs::path& folder) {
  const std::string name = folder.filename().string();
  // Dot names, such as the commit's trash folders, are passed over before anything in them is
  // read.
  if (name.starts_with('.') || !platform::is_real_dir(folder)) return std::nullopt;
  auto record = load_build_record(folder / ".tamberol" / "build.json");
  if (!record || !*record) return std::nullopt;
  const BuildRecord& r = **record;
  // A folder copied or renamed after its commit still carries the old name in its record and is
  // refused here.
  if (r.dir != name || !check_channel_name(r.channel)) return std::nullopt;
  auto manifest = manifest::load_build_manifest(dirs, trust.keys, r);
  if (!manifest) return std::nullopt;
  // The expected release is put together from the record, so the manifest has to confirm the
  // version and seq that build.json claims.
  Release release;
  release.version = r.version;
  release.seq = r.seq;
  if (!check_manifest_pointer((*manifest)->payload(), r.channel, trust.platform_key, release)) return std::nullopt;
  return std::move(**record);
}

bool newer_than_installed(const BuildRecord& r, const StateFile& state) {
  auto it = state.channels.find(r.channel);
  if (it == state.channels.end()) return true;
  const ChannelState& cs = it->second;
  // With seq 7 installed and a highest seq of 9, a build with seq 8 passes the first test but
  // fails the second, while 9 passes both. With nothing installed, the first test needs a seq
  // above 0.
  return r.seq > (cs.installed ? cs.installed->seq : 0) && r.seq >= cs.max_seq;
}

// Per channel, the newest committed build that no record names and that is newer than what it has installed.
std::map<std::string, BuildRecord> unrecorded_builds(const DataDirs& dirs, const BuildTrust& trust,
                                                     const StateFile& state) {
  // Names are gathered across all channels, so a folder that one channel records is not taken in
  // for another.
  std::set<std::string> recorded;
  for (const auto& [name, cs] : state.channels) {
    for (const auto* r : {&cs.installed, &cs.previous}) {
      if (*r) recorded.insert((*r)->dir);
    }
  }
  std::map<std::string, BuildRecord> newest;
  std::error_code ec;
  fs::directory_iterator it(dirs.builds, ec);
  if (ec) return newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (recorded.contains(it->path().filename().string())) continue;
    auto r = committed_build(dirs, trust, it->path());
    if (!r || !newer_than_installed(*r, state)) continue;
    auto [slot, fresh] = newest.try_emplace(r->channel, *r);
    // Directory order is unspecified, so equal seqs are settled by the smaller folder name, which
    // makes the choice repeatable.
    if (!fresh && (r->seq > slot->second.seq || (r->seq == slot->second.seq && r->dir < slot->second.dir))) {
      slot->second = std::move(*r);
    }
  }
  return newest;
}

}  // namespace

// The result holds views, not copies, and must not outlive the keys and platform key it refers to.
BuildTrust build_trust(const Engine& engine) { return BuildTrust{engine.trusted_keys, engine.platform_key}; }

Status adopt_committed_builds(const DataDirs& dirs, const BuildTrust& trust, StateStore& state) {
  if (unrecorded_builds(dirs, trust, state.clone()).empty()) return {};
  // Decided again from the file under its lock: another launcher may have recorded meanwhile.
  return state.update([&](StateFile& file) -> Status {
    for (const auto& [channel, record] : unrecorded_builds(dirs, trust, file)) {
      log::get("tamberol_core::engine")
          ->warn("recorded the committed build {} of channel {} (seq {}), which state.json lacked", record.dir, channel,
                 record.seq);
      record_installed_build(file.channels[channel], record);
    }
    return {};
  });
}

Status take_in_data_folder(const DataDirs& dirs, const BuildTrust& trust, StateStore& state) {
  TRY_VOID(state.reload());
  return adopt_committed_builds(dirs, trust, state);
}

}  // namespace tamberol::core
