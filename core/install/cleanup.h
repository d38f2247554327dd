#pragma once

#include <string_view>

#include "core/config/remote_config.h"
#include "core/engine/engine.h"
#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/install/adopt_builds.h"
#include "core/instances/registry.h"
#include "core/state/state.h"

namespace tamberol::core {

// Removes from `builds` every folder that no channel records as installed or previous and no running game
// uses, and from `staging` every folder whose marker does not announce a build newer than its channel's
// installed one (or that build itself while its folder is missing, as a re-install stages it). It decides
// from state.json as it is on disk now, taken into memory first with the committed builds it lacks
// (take_in_data_folder), so that what another launcher installed and what a job committed but could not
// record are kept; while that file cannot be read or changed it removes nothing. Files and links are never
// removed; a folder that cannot be removed is logged and left for the next cleanup. The caller holds the
// install lock.
void cleanup_build_dirs(const DataDirs& dirs, const BuildTrust& trust, StateStore& state, InstanceRegistry& instances);

// The idle cleanup: takes the install lock without waiting (skipping, with an info line, when it is not
// free), cleans and releases it.
void cleanup_under_lock(const DataDirs& dirs, const BuildTrust& trust, StateStore& state, InstanceRegistry& instances);

// Drops every channel's previous build that neither a running game nor any channel's installed build uses,
// saves the state and, when something was dropped, cleans. True when something was dropped. The caller
// holds the install lock.
bool prune_previous_builds(const DataDirs& dirs, const BuildTrust& trust, StateStore& state,
                           InstanceRegistry& instances);

// Removes the paused download of the configuration's release for this platform under the install lock
// (busy when another holder has it). Nothing to do, and success, when the release has no build here.
Status discard_paused_download(const DataDirs& dirs, std::string_view platform_key, const RemoteConfig& config);

// The same operations on the engine's folders, state and running games.
void cleanup_build_dirs(Engine& engine);
void cleanup_under_lock(Engine& engine);
bool prune_previous_builds(Engine& engine);
Status discard_paused_download(const Engine& engine, const RemoteConfig& config);

}  // namespace tamberol::core
