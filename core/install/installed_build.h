#pragma once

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

}  // namespace tamberol::core
