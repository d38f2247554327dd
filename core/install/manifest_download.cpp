/*
 * Fetches a manifest by its digest, retrying failures that may pass, and judges whether a verified
 * manifest is the release that was asked for. The download fixes one URL and one size limit, then
 * loops over single GET attempts with a randomised sleep between them. The body comes back
 * unverified, so a caller has to verify it before its payload can be held against the release.
 */
#include "core/install/manifest_download.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/config/remote_config.h"
#include "core/http/read_body.h"
#include "core/log/log.h"
#include "core/random/prng.h"

namespace tamberol::core {
namespace {

Result<std::string> one_attempt(const ManifestFetch& fetch, const std::string& url, uint64_t limit,
                                const runtime::CancelToken& cancel) {
  auto response = TRY(fetch.client.send(http::Request::get(url), cancel.token()));
  if (response.status() < 200 || response.status() > 299) {
    return fail(http_status_error(response.status(), fmt::format("GET {}", url)));
  }
  return http::read_body_limited(std::move(response), limit, "manifest");
}

}  // namespace

// Half of the capped delay is fixed and half is random. After failure 1, 800 ms gives h = 400 and
// a wait of 400 to 800 ms; from failure 6 on, 25600 is cut to 15000, so the wait is 7500 to 15000
// ms. Capping the exponent also keeps the shift from overflowing.
std::chrono::milliseconds retry_backoff(uint32_t failed_attempts) {
  const uint64_t exp = std::min<uint32_t>(failed_attempts, 6);
  const uint64_t h = std::min<uint64_t>(400ull << exp, 15000) / 2;
  return std::chrono::milliseconds(h + random::uniform(0, h));
}

Result<std::string> fetch_manifest(const ManifestFetch& fetch, const Sha256& expected_sha256, uint64_t announced_size,
                                   const runtime::CancelToken& cancel) {
  const std::string url = manifest_url(fetch.files_base_url, expected_sha256);
  const uint64_t limit = std::min(announced_size, kManifestBodyLimit);
  const uint32_t attempt_limit = std::min(fetch.max_attempts, kManifestAttempts);
  auto log = log::get("tamberol_core::engine");
  for (uint32_t failed = 0;;) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    auto body = one_attempt(fetch, url, limit, cancel);
    if (body) return body;
    Error e = std::move(body).error();
    // A cancelled request may surface as some other error, so the token is asked as well and both
    // cases report the same cancellation.
    if (cancel.is_cancelled() || e.code == "cancelled") return fail(cancelled_error());
    // Checked after an attempt, so even a limit of 0 allows one; a limit of 4 allows three sleeps.
    if (e.retryable && failed + 1 < attempt_limit) {
      ++failed;
      log->warn("manifest attempt {} failed: {}", failed, error_text(e));
      if (!fetch.sleeper->sleep_for(retry_backoff(failed), cancel.token())) return fail(cancelled_error());
      continue;
    }
    e.details = e.details.empty() ? "manifest" : fmt::format("manifest: {}", e.details);
    return fail(std::move(e));
  }
}

Status check_manifest_pointer(const manifest::Payload& payload, std::string_view channel, std::string_view platform_key,
                              const Release& release) {
  if (payload.channel == channel && payload.platform == platform_key && payload.version == release.version &&
      payload.seq == release.seq) {
    return {};
  }
  Error e = integrity_error("manifest_pointer_mismatch",
                            fmt::format("manifest is {}/{} {} seq {}, expected {}/{} {} seq {}", payload.channel,
                                        payload.platform, payload.version, payload.seq, channel, platform_key,
                                        release.version, release.seq));
  e.retryable = false;
  return fail(std::move(e));
}

Error not_installed_error() {
  return Error{ErrorKind::not_installed, "not_installed", "The game is not installed yet.", "", false};
}

}  // namespace tamberol::core
