#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config/remote_config.h"
#include "core/engine/engine.h"
#include "core/engine/progress.h"
#include "core/errors/error.h"
#include "core/install/install_job.h"
#include "core/manifest/verify.h"
#include "core/runtime/cancel.h"
#include "core/state/state.h"

namespace tamberol::core {

enum class FileScanStatus : uint8_t { ok = 0, missing = 1, damaged = 2 };

// What the check of an installed build found; paths as the manifest writes them, in byte order.
struct RepairReport {
  std::vector<std::string> missing;
  std::vector<std::string> damaged;
  uint64_t checked = 0;

  bool operator==(const RepairReport&) const = default;
};

struct RepairOutcome {
  BuildRecord record;  // the channel's installed build afterwards
  RepairReport report;
  bool repaired = false;  // a rebuild was committed
};

// Checks one file of the manifest in the folder, chunk by chunk and as a whole.
Result<FileScanStatus> scan_file(const std::filesystem::path& folder, const manifest::FileEntry& entry,
                                 TaskProgress& progress, const runtime::CancelToken& cancel);

// Checks every file of the manifest in the folder, a few at once on the blocking pool.
Result<RepairReport> scan_build(runtime::BlockingPool& pool, const std::filesystem::path& folder,
                                std::shared_ptr<const manifest::VerifiedManifest> manifest,
                                std::shared_ptr<TaskProgress> progress, const runtime::CancelToken& cancel,
                                unsigned processors = runtime::logical_processors());

// Checks the channel's installed build against its signed manifest and, when anything is missing or
// damaged (or the stored manifest is unusable), rebuilds that same build in staging from what is still
// intact plus downloads, and commits it in place of the installed folder. A folder that another channel
// records or a running game uses is never moved aside: the rebuild then goes to a new folder. An intact
// build whose own record (build.json) is missing, damaged or names another build gets it rewritten from the
// verified manifest and the channel's record, so that start-up recovery accepts the folder. The
// configuration is needed only to download.
Result<RepairOutcome> repair_build(std::shared_ptr<Engine> engine, std::string channel,
                                   std::shared_ptr<const RemoteConfig> config, std::shared_ptr<TaskProgress> progress,
                                   runtime::CancelToken cancel, const JobOptions& options = {});

}  // namespace tamberol::core
