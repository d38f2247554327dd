#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/progress.h"
#include "core/hash/sha256.h"
#include "core/http/client.h"
#include "core/install/buffer_pool.h"
#include "core/install/writeback.h"
#include "core/manifest/verify.h"
#include "core/platform/file.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/cancel.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/sleep.h"

namespace tamberol::core {

// One file being filled in the staging folder, one per manifest file, in manifest order.
struct TargetFile {
  explicit TargetFile(std::filesystem::path p) : path(std::move(p)) {}
  // Moves are only for building the list, before anything shares it.
  TargetFile(TargetFile&& other) noexcept
      : path(std::move(other.path)), remaining(other.remaining.load()), handle(std::move(other.handle)) {}

  std::filesystem::path path;
  // Chunk placements still to be written; the file is complete at 0.
  std::atomic<uint64_t> remaining{0};
  // Opened by the first write that keeps it, closed when the file is complete. Held only to open, take
  // or clear the handle, never during a write.
  std::mutex handle_lock;
  std::shared_ptr<platform::File> handle;
};

// One place where a chunk's bytes go: the file's index in the target list and the byte offset in it.
struct Placement {
  uint64_t file = 0;
  uint64_t offset = 0;
  bool operator==(const Placement&) const = default;
};

// One distinct chunk to download.
struct PendingChunk {
  std::shared_ptr<const std::vector<Placement>> placements;
  Sha256 sha256{};
  uint64_t size = 0;   // plain
  uint64_t csize = 0;  // compressed, as served
};

// Chunk data in memory is bounded by this many permits of 64 KiB (256 MiB in all).
inline constexpr uint64_t kMemoryPermits = 4096;
inline constexpr uint64_t kMemoryPermitBytes = 65536;

// Buffers kept for reuse between chunks at most.
inline constexpr size_t kFreeBuffers = 32;

// Files kept open between chunks at most; beyond it a write opens the file for itself and closes it
// again, so that one chunk shared by thousands of files cannot run out of descriptors.
inline constexpr uint64_t kMaxOpenTargets = 256;

// Everything the download workers of one run share.
struct DownloadJob {
  std::vector<TargetFile> targets;
  std::string files_base_url;
  std::shared_ptr<const manifest::VerifiedManifest> manifest;
  http::Client client;
  std::shared_ptr<TaskProgress> progress;
  runtime::CancelToken cancel;  // the workers' token, a child of the job's
  runtime::Semaphore apply_slots{4};
  runtime::Semaphore memory_budget{kMemoryPermits};
  std::mutex queue_lock;
  std::deque<PendingChunk> queue;
  uint32_t attempt_limit = 1;

  std::shared_ptr<runtime::BlockingPool> pool;
  std::shared_ptr<runtime::Sleeper> sleeper;
  uint64_t max_open_targets = kMaxOpenTargets;
  std::atomic<uint64_t> open_targets{0};
  // Bodies, plain chunks and read-back blocks; what waits in it is outside the chunk memory budget.
  std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>(kFreeBuffers);
  // Told of every chunk written; none in tests that apply chunks by hand.
  std::shared_ptr<BackgroundWriteback> writeback;

  // The front of the queue, none when it is empty.
  std::optional<PendingChunk> take_next();
};

// Files prepared at once: clamp(P, 2, 8), 4 when the processor count is unknown (0).
uint64_t preparation_slots(unsigned processors);
// Chunk applications at once: clamp(P, 2, 16), 4 when the processor count is unknown (0).
uint64_t apply_slot_count(unsigned processors);
// Download workers: min(clamp(concurrency, 1, 256), pending chunks).
uint64_t download_worker_count(uint64_t concurrency, uint64_t pending);
// The memory permits a chunk holds: ceil((size + csize) / 64 KiB), at least 1.
uint32_t memory_permits_for(uint64_t size, uint64_t csize);

}  // namespace tamberol::core
