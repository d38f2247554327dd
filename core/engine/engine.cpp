#include "core/engine/engine.h"

#include <fmt/format.h>

#include "core/install/paused_figures.h"
#include "core/log/log.h"
#include "core/platform/disk.h"
#include "core/platform/memory.h"
#include "core/trust/service_address.h"

namespace tamberol::core {
namespace {

// Preparation and chunk application run at most 8 and 16 jobs at once; the rest serve the commit,
// cleanup and the checks before play.
constexpr size_t kPoolThreads = 28;
constexpr size_t kPoolQueue = 1024;

}  // namespace

Engine::Engine(EngineSetup s)
    : dirs(std::move(s.dirs)),
      state_path(s.state_path),
      install_state(std::move(s.state_path), std::move(s.state)),
      account_store(std::move(s.account_store)),
      launcher_version(std::move(s.launcher_version)),
      platform_key(std::move(s.platform_key)),
      url_policy(std::move(s.url_policy)),
      trusted_keys(std::move(s.trusted_keys)),
      allow_insecure(s.allow_insecure),
      cdn_base(std::move(s.cdn_base)),
      instance_registry(std::move(s.instance_registry)),
      api_client(std::move(s.api_client)),
      download_client(std::move(s.download_client)),
      blocking_pool(s.blocking_pool ? std::move(s.blocking_pool)
                                    : std::make_shared<runtime::BlockingPool>(kPoolThreads, kPoolQueue)),
      paused_figures(std::make_shared<PausedFigures>()) {}

Result<std::shared_ptr<Engine>> make_engine(EngineSetup setup) {
  setup.cdn_base = TRY(trust::check_service_address(setup.cdn_base, setup.allow_insecure));
  if (setup.trusted_keys.empty()) return fail(internal_error("no trusted manifest keys"));
  prepare_process_for_downloads();
  return std::make_shared<Engine>(std::move(setup));
}

void prepare_process_for_downloads() {
  if (auto limit = platform::raise_open_file_limit(); !limit) {
    log::get("tamberol_core::engine")->warn("could not raise the open file limit: {}", limit.error().text());
  }
  // Chunk buffers (up to 4 MiB plain plus the compressed body) must leave memory when a chunk is done,
  // or the download's resident size grows well past its chunk budget.
  if (!platform::release_large_blocks_at_once(256 * 1024)) {
    log::get("tamberol_core::engine")->warn("could not set the allocator's large-block threshold");
  }
}

InstallContext make_install_context(const Engine& engine, const RemoteConfig& config,
                                    std::shared_ptr<TaskProgress> progress, runtime::CancelToken cancel) {
  InstallContext ctx;
  ctx.dirs = engine.dirs;
  ctx.files_base_url = config.files_base_url;
  ctx.client = engine.download_client;
  ctx.progress = std::move(progress);
  ctx.cancel = std::move(cancel);
  ctx.concurrency = config.download_concurrency;
  ctx.max_attempts = engine.max_attempts;
  ctx.pool = engine.blocking_pool;
  ctx.paused_figures = engine.paused_figures;
  return ctx;
}

}  // namespace tamberol::core
