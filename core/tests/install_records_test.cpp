/*
 * Checks the arithmetic that bounds an install: how many files are prepared or applied at once,
 * how many workers start, how much memory a chunk reserves and how long a retry waits.
 */
#include <gtest/gtest.h>

#include "core/install/download_worker.h"
#include "core/install/records.h"

using namespace tamberol::core;

namespace {

TEST(DownloadBounds, FollowTheProcessorCountAndTheConfiguredConcurrency) {
  struct Case {
    unsigned processors;
    uint64_t prepare, apply;
  };
  // A count of 0 is treated as 4 processors and 1 is raised to 2. Preparation stops at 8 and
  // applying at 16.
  for (const Case c : {Case{0, 4, 4}, Case{1, 2, 2}, Case{6, 6, 6}, Case{12, 8, 12}, Case{64, 8, 16}}) {
    EXPECT_EQ(preparation_slots(c.processors), c.prepare) << c.processors;
    EXPECT_EQ(apply_slot_count(c.processors), c.apply) << c.processors;
  }
  // A setting of 0 still gives one worker, 256 is the ceiling, and there are never more workers
  // than items, so no items means none.
  EXPECT_EQ(download_worker_count(0, 10), 1u);
  EXPECT_EQ(download_worker_count(1000, 300), 256u);
  EXPECT_EQ(download_worker_count(1000, 5), 5u);
  EXPECT_EQ(download_worker_count(64, 0), 0u);
}

TEST(DownloadBounds, ChunkMemoryPermitsRoundUpToWholeBlocks) {
  EXPECT_EQ(memory_permits_for(0, 0), 1u);
  EXPECT_EQ(memory_permits_for(65536, 0), 1u);
  // Both sizes are added before rounding: 65536 + 1 needs a second block.
  EXPECT_EQ(memory_permits_for(65536, 1), 2u);
  // The largest chunk the manifest rules allow fits 129 permits of the 4096.
  EXPECT_EQ(memory_permits_for(4 << 20, (4 << 20) + 4096), 129u);
}

TEST(Backoff, StaysWithinHalfToFullOfTheCappedDoublingBase) {
  // Doubles from 800 ms, and 25600 is cut to 15000. Index 0 only keeps the table in step with n.
  const uint64_t base[] = {0, 800, 1600, 3200, 6400, 12800, 15000, 15000, 15000};
  for (uint32_t n = 1; n <= 8; ++n) {
    uint64_t lo = UINT64_MAX, hi = 0;
    for (int i = 0; i < 2000; ++i) {
      const auto ms = static_cast<uint64_t>(backoff_delay(n).count());
      lo = std::min(lo, ms);
      hi = std::max(hi, ms);
    }
    EXPECT_GE(lo, base[n] / 2) << n;
    EXPECT_LE(hi, base[n]) << n;
    EXPECT_GT(hi - lo, base[n] / 4) << n;  // actually spread over the range
  }
}

}  // namespace
