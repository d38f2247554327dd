#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tamberol::core {

// What a running job is doing; the numbers are the stored byte.
enum class TaskPhase : uint8_t { preparing = 0, verifying = 1, downloading = 2, finalizing = 3 };

// "preparing", "verifying", "downloading", "finalizing".
std::string_view phase_text(TaskPhase phase);

// Progress counters of the running job, shared between the launcher's task record and the job. Each
// counter is updated and read on its own (relaxed atomics): readers never expect the set to agree at
// one instant.
struct TaskProgress {
  std::atomic<uint64_t> bytes_done{0};     // plain bytes in place and verified in staging
  std::atomic<uint64_t> bytes_total{0};    // sum of the sizes of all files of the build
  std::atomic<uint64_t> download_done{0};  // compressed bytes received (failed downloads taken back)
  std::atomic<uint64_t> download_total{0}; // compressed size of the chunks left to download
  std::atomic<uint64_t> chunks_done{0};    // chunk references completed
  std::atomic<uint64_t> chunks_total{0};   // chunk references over all files
  std::atomic<uint64_t> verify_done{0};    // bytes of existing files read back and checked
  std::atomic<uint64_t> verify_total{0};   // bytes preparation will read back and check
  std::atomic<TaskPhase> phase{TaskPhase::preparing};

  static uint64_t get(const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); }
  static void set(std::atomic<uint64_t>& c, uint64_t v) { c.store(v, std::memory_order_relaxed); }
  static void add(std::atomic<uint64_t>& c, uint64_t v) { c.fetch_add(v, std::memory_order_relaxed); }
  static void sub(std::atomic<uint64_t>& c, uint64_t v) { c.fetch_sub(v, std::memory_order_relaxed); }

  TaskPhase current_phase() const { return phase.load(std::memory_order_relaxed); }
  void set_phase(TaskPhase p) { phase.store(p, std::memory_order_relaxed); }

  // Every counter to 0 and the phase to preparing (the start of a staging pass).
  void reset();
};

}  // namespace tamberol::core
