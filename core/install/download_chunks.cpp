/*
 * Turns a list of staging files into completed files in two stages that share one manifest.
 * Preparation runs on the blocking pool and reports, per file, the chunk positions still missing.
 * These are folded into one queue keyed by digest, each entry listing the places its bytes go, and
 * workers sharing a DownloadJob drain that queue. The remaining counters, the placement lists and
 * the download total must be filled in before the first worker starts. The first failure cancels
 * the job's own token, and a last look at the counters confirms that the files are complete.
 */
#include "core/install/download_chunks.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/engine/worker_failed.h"
#include "core/install/download_worker.h"
#include "core/install/prepare_file.h"
#include "core/runtime/task_group.h"

namespace tamberol::core {
namespace {

// What preparation will read back and check, from file lengths and the reuse index alone.
uint64_t estimate_verify_bytes(const std::vector<TargetFile>& targets, const manifest::Payload& payload,
                               const ReuseIndex& reuse) {
  // An empty staging file whose whole digest is in the reuse index counts in full. Otherwise a
  // chunk counts when it lies wholly inside the staged length or its own digest is in the index:
  // with 250 bytes staged, the chunk at offset 100 of size 100 counts, while the one at offset 200
  // of size 100 counts only if the index has it.
  uint64_t total = 0;
  for (size_t i = 0; i < payload.files.size(); ++i) {
    const manifest::FileEntry& file = payload.files[i];
    const uint64_t length = staged_length(targets[i].path);
    if (length == 0 && reuse.files.contains(file.sha256)) {
      for (const auto& c : file.chunks) total += c.size;
      continue;
    }
    for (const auto& c : file.chunks) {
      if (length >= c.offset + c.size || reuse.chunks.contains(c.sha256)) total += c.size;
    }
  }
  return total;
}

// Runs prepare_file for every file and returns each file's missing chunk positions, by file index.
Result<std::vector<std::vector<uint64_t>>> prepare_all(const std::vector<TargetFile>& targets,
                                                       const InstallContext& ctx,
                                                       const std::shared_ptr<const manifest::VerifiedManifest>& manifest,
                                                       const std::shared_ptr<const ReuseIndex>& reuse,
                                                       BackgroundWriteback& writeback) {
  const size_t count = manifest->payload().files.size();
  // A slot is taken here before each spawn, so this loop waits when the slots run out instead of
  // queueing every file on the pool at once.
  runtime::Semaphore slots(preparation_slots(ctx.processors));
  // Preparations still running when we return early are stopped through this token, and the group
  // waits for them, so none keeps writing into a staging file after we have returned.
  const runtime::CancelToken prep_cancel = ctx.cancel.child();
  runtime::TaskGroup<Result<PreparedFile>> group;
  for (size_t i = 0; i < count; ++i) {
    auto permit = slots.acquire(1, ctx.cancel.token());
    if (!permit) {
      prep_cancel.cancel();
      return fail(cancelled_error());
    }
    // The shared_ptr keeps the lambda copyable even if a permit can only be moved. The body moves
    // the permit out, so the callable is good for a single run.
    group.spawn_blocking(*ctx.pool, fmt::format("preparation of file {}", i),
                         [path = targets[i].path, i, manifest, reuse, progress = ctx.progress, prep_cancel,
                          permit = std::make_shared<runtime::Semaphore::Permit>(std::move(*permit))](
                             std::stop_token) mutable {
                           return prepare_file(path, i, *manifest, *reuse, *progress, prep_cancel,
                                               std::move(*permit));
                         });
  }
  // Preparations finish in any order, so results are stored by the index each one carries, not by
  // order of arrival.
  std::vector<std::vector<uint64_t>> missing(count);
  while (auto finished = group.join_next()) {
    // Two layers can fail: the outer result says whether the task itself ran to its end, the inner
    // one is what prepare_file returned.
    if (!*finished) {
      prep_cancel.cancel();
      return fail(worker_failed_error(finished->error()));
    }
    auto& prepared = **finished;
    if (!prepared) {
      prep_cancel.cancel();
      return fail(std::move(prepared).error());
    }
    // A file with nothing missing gets no placement and so no worker will write to it; it can go
    // to writeback now.
    if (prepared->missing.empty()) writeback.add(targets[prepared->index].path);
    missing[prepared->index] = std::move(prepared->missing);
  }
  return missing;
}

}  // namespace

Status download_chunks(std::vector<TargetFile> targets, const InstallContext& ctx,
                       std::shared_ptr<const manifest::VerifiedManifest> manifest, std::shared_ptr<const ReuseIndex> reuse) {
  TaskProgress& progress = *ctx.progress;
  const manifest::Payload& payload = manifest->payload();
  progress.set_phase(TaskPhase::verifying);
  TaskProgress::set(progress.verify_total, estimate_verify_bytes(targets, payload, *reuse));

  auto writeback = std::make_shared<BackgroundWriteback>();
  const auto missing = TRY(prepare_all(targets, ctx, manifest, reuse, *writeback));

  // Each distinct chunk once, in the order its digest was first met, with every place it goes.
  std::deque<PendingChunk> queue;
  std::vector<std::vector<Placement>> placements;
  // Maps a digest to its index in queue, which is also its index in placements, so the two must
  // grow together. If files 0 and 2 both lack the same chunk, the first adds a queue entry and the
  // second only a placement, and its csize enters the download total once.
  std::unordered_map<Sha256, size_t, Sha256Hash> position;
  for (size_t i = 0; i < payload.files.size(); ++i) {
    const manifest::FileEntry& file = payload.files[i];
    // Counts missing positions, not distinct digests: a chunk that occurs twice in one file counts
    // as 2 here, matching its two placements.
    targets[i].remaining.store(missing[i].size());
    for (uint64_t j : missing[i]) {
      const manifest::ChunkRef& c = file.chunks[j];
      auto [it, fresh] = position.try_emplace(c.sha256, queue.size());
      if (fresh) {
        queue.push_back(PendingChunk{nullptr, c.sha256, c.size, c.csize});
        placements.emplace_back();
      }
      placements[it->second].push_back(Placement{i, c.offset});
    }
  }
  uint64_t download_total = 0;
  for (size_t k = 0; k < queue.size(); ++k) {
    // The lists are complete only after the last file has been scanned, which is why the queue
    // entries start with a null pointer and get their shared, constant list here.
    queue[k].placements = std::make_shared<const std::vector<Placement>>(std::move(placements[k]));
    download_total += queue[k].csize;
  }
  TaskProgress::set(progress.download_total, download_total);
  progress.set_phase(TaskPhase::downloading);

  const uint64_t workers = download_worker_count(ctx.concurrency, queue.size());

  auto job = std::make_shared<DownloadJob>();
  // From here on the targets are reached through the job; the local vector has been moved from.
  job->targets = std::move(targets);
  job->files_base_url = ctx.files_base_url;
  job->manifest = manifest;
  job->client = ctx.client;
  job->progress = ctx.progress;
  // A child token lets one failing worker stop the others without cancelling the caller's token,
  // which is what later tells a user's cancellation from a failure.
  job->cancel = ctx.cancel.child();
  job->apply_slots = runtime::Semaphore(apply_slot_count(ctx.processors));
  job->queue = std::move(queue);
  job->attempt_limit = std::max<uint32_t>(ctx.max_attempts, 1);
  job->pool = ctx.pool;
  job->sleeper = ctx.sleeper ? ctx.sleeper : runtime::real_sleeper();
  job->writeback = writeback;

  std::optional<Error> kept;
  {
    runtime::TaskGroup<Status> group;
    for (uint64_t w = 0; w < workers; ++w) {
      group.spawn(fmt::format("download worker {}", w), [job](std::stop_token) { return download_worker(job); });
    }
    while (auto finished = group.join_next()) {
      std::optional<Error> error;
      if (!*finished) {
        error = worker_failed_error(finished->error());
      } else if (!**finished) {
        error = (**finished).error();
      }
      if (!error) continue;
      job->cancel.cancel();
      // Once one worker fails, the others tend to end as cancelled and may be joined first. A real
      // error therefore displaces a kept cancellation, but a later real error does not displace an
      // earlier one. The loop goes on joining so that the group is drained.
      if (!kept || (kept->kind == ErrorKind::cancelled && error->kind != ErrorKind::cancelled)) kept = std::move(error);
    }
  }
  if (kept) {
    // A cancellation by the caller outranks whatever error a worker met on the way out.
    if (ctx.cancel.is_cancelled()) return fail(cancelled_error());
    return fail(std::move(*kept));
  }

  size_t incomplete = 0;
  for (const auto& t : job->targets) {
    if (t.remaining.load() != 0) ++incomplete;
  }
  if (incomplete != 0) return fail(internal_error(fmt::format("{} files were left incomplete", incomplete)));
  return {};
}

}  // namespace tamberol::core
