#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/errors/error.h"
#include "core/install/records.h"

namespace tamberol::core {

// The wait after the n-th failed attempt (n from 1): h + u ms, h = min(400 * 2^min(n, 6), 15000) / 2 and
// u uniform in [0, h] from the thread's generator.
std::chrono::milliseconds backoff_delay(uint32_t failed_attempts);

// Takes chunks from the job's queue until it is empty, fetching each with bounded, backed-off retries
// on one reused connection handle and applying it on the blocking pool. Returns at the first chunk it
// gives up on, or with "Cancelled." once the workers' token is cancelled.
Status download_worker(const std::shared_ptr<DownloadJob>& job);

}  // namespace tamberol::core
