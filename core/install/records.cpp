/*
 * Hands out pending chunks one at a time under the queue's lock, and turns processor counts,
 * settings and chunk sizes into bounded slot, worker and permit counts.
 */
#include "core/install/records.h"

#include <algorithm>

namespace tamberol::core {

std::optional<PendingChunk> DownloadJob::take_next() {
  std::lock_guard lock(queue_lock);
  if (queue.empty()) return std::nullopt;
  PendingChunk chunk = std::move(queue.front());
  queue.pop_front();
  return chunk;
}

uint64_t preparation_slots(unsigned processors) {
  return processors == 0 ? 4 : std::clamp<uint64_t>(processors, 2, 8);
}

uint64_t apply_slot_count(unsigned processors) {
  return processors == 0 ? 4 : std::clamp<uint64_t>(processors, 2, 16);
}

uint64_t download_worker_count(uint64_t concurrency, uint64_t pending) {
  return std::min<uint64_t>(std::clamp<uint64_t>(concurrency, 1, 256), pending);
}

// Rounds up: 100000 plain and 50000 compressed bytes make 150000, which takes 3 permits of 65536.
uint32_t memory_permits_for(uint64_t size, uint64_t csize) {
  const uint64_t bytes = size + csize;
  const uint64_t permits = (bytes + kMemoryPermitBytes - 1) / kMemoryPermitBytes;
  return static_cast<uint32_t>(std::max<uint64_t>(permits, 1));
}

}  // namespace tamberol::core
