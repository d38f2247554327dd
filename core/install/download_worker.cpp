/*
 * Runs one download worker, which takes chunks from the shared job, fetches each body over its own
 * session and has the blocking pool apply it. For each chunk the memory permits are taken first
 * and held across the attempts, while a slot for applying is taken only once a body has arrived.
 * Fetching and applying form one attempt, so a retryable failure in either leads to a new request.
 * The job's token is checked between chunks and passed to the requests and back-off waits.
 */
#include "core/install/download_worker.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/config/remote_config.h"
#include "core/engine/worker_failed.h"
#include "core/install/apply_chunk.h"
#include "core/log/log.h"
#include "core/random/prng.h"

namespace tamberol::core {
namespace {

const std::shared_ptr<spdlog::logger>& install_log() {
  static const auto logger = log::get("tamberol_core::install");
  return logger;
}

bool is_cancel(const Error& e) { return e.kind == ErrorKind::cancelled; }

// One request for the chunk and its body, bounded by csize. On failure download_done is back where it
// was before the attempt.
Result<BufferPool::Lease> fetch(DownloadJob& job, http::Session& session, const PendingChunk& chunk,
                                const std::string& url) {
  // Lives outside the attempt so that the failure path knows how much to take back: if the stream
  // breaks after 600 of 1000 bytes, the 600 already added to download_done are subtracted again.
  uint64_t received = 0;
  auto attempt = [&]() -> Result<BufferPool::Lease> {
    auto response = TRY(session.send(http::Request::get(url), job.cancel.token()));
    const long status = response.status();
    if (status < 200 || status > 299) {
      Error e = http_status_error(status, fmt::format("GET {}", url));
      // Marks a 404 as worth another attempt, whatever http_status_error decided for that status.
      if (status == 404) e.retryable = true;
      return fail(std::move(e));
    }
    // Refuses an oversized body before a buffer is taken. A missing or smaller declared length
    // passes here and is settled by the count of bytes received.
    if (auto declared = response.content_length(); declared && *declared > chunk.csize) {
      return fail(integrity_error("chunk_too_large",
                                  fmt::format("{}: {} bytes, expected {}", url, *declared, chunk.csize)));
    }
    BufferPool::Lease body = BufferPool::take(job.buffers);
    body->clear();
    body->reserve(chunk.csize);
    TRY_VOID(response.read_body([&](std::string_view piece) -> Status {
      // Checked before appending, so the buffer never holds more than csize bytes even when no
      // length was declared.
      if (received + piece.size() > chunk.csize) {
        return fail(integrity_error("chunk_too_large", fmt::format("{}: body exceeds {} bytes", url, chunk.csize)));
      }
      body->append(piece);
      received += piece.size();
      TaskProgress::add(job.progress->download_done, piece.size());
      return {};
    }));
    if (received != chunk.csize) {
      return fail(integrity_error("chunk_truncated",
                                  fmt::format("{}: got {} bytes, expected {}", url, received, chunk.csize)));
    }
    return body;
  };
  auto r = attempt();
  if (!r) TaskProgress::sub(job.progress->download_done, received);
  return r;
}

Status apply_on_pool(const std::shared_ptr<DownloadJob>& job, const PendingChunk& chunk, std::string_view body,
                     ChunkApplyState& state) {
  // The slot is held until this function returns, which is after the wait below, so it covers the
  // whole apply. No token is given, so cancelling the job does not end this wait.
  auto slot = job->apply_slots.acquire(1);
  if (!slot) return fail(cancelled_error());
  // The worker waits for the job, so the job may use the worker's body and state by reference.
  auto handle = job->pool->spawn_blocking(
      fmt::format("apply of chunk {}", to_hex(chunk.sha256)),
      [job, &chunk, body, &state] { return apply_chunk(*job, chunk, body, state); });
  auto outcome = handle.wait();
  if (!outcome) return fail(worker_failed_error(outcome.error()));
  return std::move(*outcome);
}

Error given_up(Error e, const std::string& hex) {
  e.details = e.details.empty() ? fmt::format("chunk {}", hex) : fmt::format("chunk {}: {}", hex, e.details);
  return e;
}

Status process_chunk(const std::shared_ptr<DownloadJob>& job, http::Session& session, const PendingChunk& chunk) {
  auto permits = job->memory_budget.acquire(memory_permits_for(chunk.size, chunk.csize), job->cancel.token());
  if (!permits) {
    // Waiting cannot help a chunk larger than the whole budget, so this is reported as an internal
    // error and not as a cancellation.
    if (permits.error() == runtime::Semaphore::AcquireError::exceeds_capacity) {
      return fail(internal_error(fmt::format("chunk {} needs more memory than the download budget",
                                             to_hex(chunk.sha256))));
    }
    return fail(cancelled_error());
  }
  const std::string hex = to_hex(chunk.sha256);
  const std::string url = chunk_url(job->files_base_url, chunk.sha256);
  // Shared by the attempts at this chunk, so what apply_chunk leaves in it is there for the next
  // one.
  ChunkApplyState state;
  for (uint32_t n = 0;;) {
    // The lambda gives TRY a scope of its own, so a failed fetch reaches the retry logic below,
    // and it ends the lease on the body before any back-off wait.
    Status result = [&]() -> Status {
      BufferPool::Lease body = TRY(fetch(*job, session, chunk, url));
      return apply_on_pool(job, chunk, *body, state);
    }();
    if (result) return {};
    Error e = std::move(result).error();
    if (is_cancel(e)) return fail(std::move(e));
    // Here n counts the failures before this one. With a limit of 3, failures at n = 0 and n = 1
    // are retried and the one at n = 2 gives up, which makes three attempts.
    if (!e.retryable || n + 1 >= job->attempt_limit) return fail(given_up(std::move(e), hex));
    ++n;
    install_log()->warn("chunk {} attempt {} failed: {}", hex, n, error_text(e));
    if (!job->sleeper->sleep_for(backoff_delay(n), job->cancel.token())) return fail(cancelled_error());
  }
}

}  // namespace

std::chrono::milliseconds backoff_delay(uint32_t failed_attempts) {
  // One failure gives a base of 800 and a wait of 400 to 800 ms; five give 12800, so 6400 to 12800
  // ms; from six on, 25600 is cut to 15000, so 7500 to 15000 ms. Limiting the shift to 6 keeps it
  // valid for large counts.
  const uint64_t base = std::min<uint64_t>(uint64_t{400} << std::min<uint32_t>(failed_attempts, 6), 15'000);
  const uint64_t half = base / 2;
  return std::chrono::milliseconds(half + random::uniform(0, half));
}

Status download_worker(const std::shared_ptr<DownloadJob>& job) {
  http::Session session = job->client.session();
  for (;;) {
    if (job->cancel.is_cancelled()) return fail(cancelled_error());
    auto chunk = job->take_next();
    if (!chunk) return {};
    TRY_VOID(process_chunk(job, session, *chunk));
  }
}

}  // namespace tamberol::core
