#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/manifest/verify.h"
#include "core/state/state.h"

namespace tamberol::core {

// What a commit does when the build's folder name is already taken in `builds`.
enum class CommitPolicy : uint8_t {
  reuse_if_identical = 0,  // keep a folder holding the same manifest, else take a new name
  new_directory = 1,       // take a new name, never touch the existing folder
  replace = 2,             // put the new build in its place (the old one goes to a ".trash-" name)
};

// The renames of a commit, replaceable so that tests can make them fail.
struct CommitSteps {
  RenameFn exchange;  // swaps two existing folders
  RenameFn rename;    // moves without replacing
};

// Turns a filled staging folder into the committed build "{builds}/{version}_{seq}" (or a free sibling
// name): stores the manifest and build.json, flushes the build to disk, renames the folder into place and
// only then drops the resume marker, so that a folder under `builds` is always complete and one that
// stopped short of it is still a paused download. Never looks at state.json and is never cancelled once
// started. Returns the build's record.
Result<BuildRecord> commit_build(const DataDirs& dirs, const std::filesystem::path& staging,
                                 const manifest::VerifiedManifest& manifest, std::string_view channel,
                                 CommitPolicy policy, const CommitSteps& steps = {});

// ".trash-{build}-{8 hex digits}": where an old build folder waits for the cleanup.
std::string trash_dir_name(std::string_view build_name);

}  // namespace tamberol::core
