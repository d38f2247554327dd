#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/progress.h"
#include "core/fsutil/data_dirs.h"
#include "core/http/client.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/cancel.h"
#include "core/runtime/sleep.h"

namespace tamberol::core {

class PausedFigures;

// What one install, update or repair job hands to its staging and download steps; copies, so those
// steps don't depend on the engine object.
struct InstallContext {
  DataDirs dirs;
  std::string files_base_url;  // base of manifest and chunk addresses
  http::Client client;         // the download client
  std::shared_ptr<TaskProgress> progress;
  runtime::CancelToken cancel;  // a handle on the job's own token
  uint64_t concurrency = 1;     // the configuration's download concurrency (clamped again where used)
  uint32_t max_attempts = 6;

  std::shared_ptr<runtime::BlockingPool> pool;
  // Where a run keeps the figure its marker could not take; none in tests that need no such figure.
  std::shared_ptr<PausedFigures> paused_figures;
  // Back-off waits; the real clock unless a test passes its own.
  std::shared_ptr<runtime::Sleeper> sleeper = runtime::real_sleeper();
  // Logical processors, which set how many files are prepared and chunks applied at once.
  unsigned processors = runtime::logical_processors();
};

}  // namespace tamberol::core
