/*
 * Turns phases into text and puts the shared counters back to their starting values.
 */
#include "core/engine/progress.h"

namespace tamberol::core {

std::string_view phase_text(TaskPhase phase) {
  switch (phase) {
    case TaskPhase::preparing: return "preparing";
    case TaskPhase::verifying: return "verifying";
    case TaskPhase::downloading: return "downloading";
    case TaskPhase::finalizing: return "finalizing";
  }
  return "preparing";
}

void TaskProgress::reset() {
  // Each store stands alone, so a concurrent reader can see some counters cleared and others not
  // yet.
  for (auto* c : {&bytes_done, &bytes_total, &download_done, &download_total, &chunks_done, &chunks_total,
                  &verify_done, &verify_total}) {
    set(*c, 0);
  }
  set_phase(TaskPhase::preparing);
}

}  // namespace tamberol::core
