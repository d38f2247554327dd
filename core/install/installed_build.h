#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "core/fsutil/data_dirs.h"
#include "core/hash/sha256.h"
#include "core/state/state.h"

namespace tamberol::core {

// The install job and the cleanup judge the installed build alike: what the job re-stages, the cleanup
// must keep staged.
inline bool installed_build_present(const DataDirs& dirs, const BuildRecord& installed) {
  std::error_code ec;
  return std::filesystem::is_directory(dirs.builds / installed.dir, ec);
}

// A job for the installed build's own release stages it again once its folder has gone.
inline bool reinstalls_installed(const DataDirs& dirs, const BuildRecord& installed, uint64_t seq,
                                 const Sha256& manifest_sha256) {
  return seq == installed.seq && manifest_sha256 == installed.manifest_sha256 &&
         !installed_build_present(dirs, installed);
}

// How a channel records a newly committed build: an installed build in another folder becomes the previous
// one (the former previous is dropped), and the channel's highest seq takes the new build's.
inline void record_installed_build(ChannelState& channel, const BuildRecord& build) {
  if (channel.installed && channel.installed->dir != build.dir) channel.previous = std::move(channel.installed);
  channel.installed = build;
  channel.max_seq = std::max(channel.max_seq, build.seq);
}

}  // namespace tamberol::core
