#pragma once

#include <cstdint>
#include <optional>

#include "app/launcher/state.h"

namespace tamberol::launcher {

// A running job's progress as the page shows it.
struct ProgressView {
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uint64_t download_done = 0;
  uint64_t download_total = 0;
  uint64_t chunks_done = 0;
  uint64_t chunks_total = 0;
  double speed_bps = 0;
  std::optional<double> eta_secs;
  double fraction = 0;  // 0 to 1, never lower than in an earlier view of the same job
};

// Smooths the download and checking rates with the counters as they are now (samples closer than 50 ms
// apart change nothing).
void sample_speeds(ActiveTask& task, MonoTime now);

// The view of the job's counters; remembers the highest fraction in the task.
ProgressView progress_view(ActiveTask& task);

// The phase as readers take it: any unknown value counts as preparing.
core::TaskPhase read_phase(const core::TaskProgress& progress);

}  // namespace tamberol::launcher
