#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/hash/sha256.h"
#include "core/config/remote_config.h"
#include "core/http/client.h"
#include "core/manifest/payload.h"
#include "core/runtime/cancel.h"
#include "core/runtime/sleep.h"

namespace tamberol::core {

// A manifest body is never larger than this, whatever size is announced.
inline constexpr uint64_t kManifestBodyLimit = 8 * 1024 * 1024;
// Attempts at one manifest download, at most.
inline constexpr uint32_t kManifestAttempts = 4;

// What one manifest download needs; the engine's values in the jobs.
struct ManifestFetch {
  http::Client client;            // the download client
  std::string files_base_url;     // the configuration's download location
  uint32_t max_attempts = 6;      // the engine's download attempt limit (capped at 4 here)
  std::shared_ptr<runtime::Sleeper> sleeper = runtime::real_sleeper();
};

// The back-off before the attempt after the n-th failure: h + u ms with h = min(400 * 2^min(n, 6), 15000)/2
// and u uniform in [0, h].
std::chrono::milliseconds retry_backoff(uint32_t failed_attempts);

// Downloads the manifest named by its SHA-256, retrying retryable failures with back-off; the body is at
// most min(announced size, 8 MiB). A cancellation ends it at once with "Cancelled."; a final failure has its
// details prefixed with "manifest". The bytes are returned exactly as received, unchecked.
Result<std::string> fetch_manifest(const ManifestFetch& fetch, const Sha256& expected_sha256, uint64_t announced_size,
                                   const runtime::CancelToken& cancel);

// A verified manifest must be the one the configuration pointed at: same channel, platform, version and
// sequence number, else "manifest_pointer_mismatch" (not retryable).
Status check_manifest_pointer(const manifest::Payload& payload, std::string_view channel, std::string_view platform_key,
                              const Release& release);

// "The game is not installed yet." (not_installed).
Error not_installed_error();

}  // namespace tamberol::core
