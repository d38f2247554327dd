#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/install_context.h"
#include "core/errors/error.h"
#include "core/install/reuse_index.h"
#include "core/manifest/verify.h"
#include "core/platform/file.h"
#include "core/runtime/sleep.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {

// Room kept free beyond what the staged files still need.
inline constexpr uint64_t kSpaceReserve = 64ull * 1024 * 1024;

// What a staging run takes from its surroundings; tests replace them.
struct StagingOptions {
  // Bytes available to the user on the volume holding the path.
  std::function<platform::OsResult<uint64_t>(const std::filesystem::path&)> free_bytes;
  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  // The marker ticker's waits.
  std::shared_ptr<runtime::Sleeper> ticker_sleeper = runtime::real_sleeper();
};

// "1023 B", "1.5 KB", "64.0 MB": steps of 1024, at most TB.
std::string format_size(uint64_t bytes);

// "Not enough disk space: {needed} needed, {free} free." (insufficient_space, disk_full).
Error insufficient_space_error(const std::filesystem::path& root, uint64_t needed, uint64_t free);

// The staging folder of a build: "{staging}/{version}_{seq}".
std::filesystem::path staging_folder(const DataDirs& dirs, const manifest::Payload& payload);

// Fills the build's staging folder: lays out the stored manifest, the resume marker and the folders,
// checks free space, then brings every file to its manifest content (keeping what an earlier attempt
// left, copying what the reuse sources hold, downloading the rest). The marker is rewritten every 5 s and
// once more at the end, whatever the outcome; a failed or cancelled run leaves the folder to be resumed.
// Returns the staging folder.
Result<std::filesystem::path> install_build(std::vector<ReuseSource> sources, const InstallContext& ctx,
                                            std::shared_ptr<const manifest::VerifiedManifest> manifest,
                                            std::string_view channel, const StagingOptions& options = {});

}  // namespace tamberol::core
