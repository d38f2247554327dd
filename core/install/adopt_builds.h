#pragma once

#include <span>
#include <string_view>

#include "core/engine/engine.h"
#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/state/state.h"
#include "core/trust/keys.h"

namespace tamberol::core {

// What a folder's stored manifest must pass for the folder to count as a build of this launcher's.
struct BuildTrust {
  std::span<const trust::TrustedKey> keys;
  std::string_view platform_key;
};

BuildTrust build_trust(const Engine& engine);

// Records the committed builds that state.json lacks: a job that committed and could not record its build
// (the process ended inside or just after the commit, or another launcher kept state.json's lock until the
// job was cancelled) leaves a complete folder in `builds`, as the commit writes build.json only once every
// file is on disk. A folder is taken in when its build.json names the folder itself, its stored manifest is
// the one build.json names, verifies and describes this platform and the record's channel, version and seq,
// and its seq is above the channel's installed build and not below the highest the channel has had. Of
// several, a channel takes the newest; its installed build becomes its previous one, as the job would have
// recorded it. Anything else (older, damaged or foreign folders) is left for the cleanup to judge.
// Nothing is written when there is nothing to take in.
Status adopt_committed_builds(const DataDirs& dirs, const BuildTrust& trust, StateStore& state);

// What the jobs and the cleanup decide from, under the install lock: state.json as it is on disk now (another
// launcher may have changed it), with the committed builds it lacks taken in.
Status take_in_data_folder(const DataDirs& dirs, const BuildTrust& trust, StateStore& state);

}  // namespace tamberol::core
