/*
 * Works out how much of a paused build its staging folder holds. marker_behind_files compares file
 * times to tell whether the marker may be out of date; count_staged_bytes spreads the files over
 * the pool, and count_held_bytes goes through one file's chunks in order. Chunks in holes are
 * judged by the digest of zeros alone, the rest are read. The first error ends the whole count.
 */
#include "core/install/staged_count.h"

#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/engine/worker_failed.h"
#include "core/fsutil/files.h"
#include "core/hash/sha256.h"
#include "core/install/prepare_file.h"
#include "core/install/records.h"
#include "core/install/staging_marker.h"
#include "core/platform/file.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/task_group.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

// Empty for a missing file and for a link or special file alike, which count_held_bytes takes as
// nothing held.
std::optional<platform::File> open_staged(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenOptions{.read = true, .no_follow = true, .regular_only = true});
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::optional<fs::file_time_type> modified_at(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return std::nullopt;
  const auto at = entry.last_write_time(ec);
  if (ec) return std::nullopt;
  return at;
}

// The digest of `size` zero bytes, worked out once per size.
class ZeroDigests {
 public:
  const Sha256& of(uint64_t size) {
    auto it = digests_.find(size);
    if (it != digests_.end()) return it->second;
    const std::string zeros(size, '\0');
    return digests_.emplace(size, sha256_of(zeros)).first->second;
  }

 private:
  std::map<uint64_t, Sha256> digests_;
};

}  // namespace

bool marker_behind_files(const fs::path& folder) {
  std::error_code ec;
  const auto marked = modified_at(fs::directory_entry(staging_marker_path(folder), ec));
  if (ec || !marked) return false;
  const fs::path own = folder / ".tamberol";
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The marker and the stored manifest live here and are not build content, so their times must
    // not count.
    if (it->path() == own) {
      it.disable_recursion_pending();
      continue;
    }
    const auto changed = modified_at(*it);
    if (changed && *changed > *marked) return true;
  }
  return false;
}

Result<uint64_t> count_held_bytes(const fs::path& target, const manifest::FileEntry& entry,
                                  const runtime::CancelToken& cancel) {
  if (entry.size == 0) return 0;
  auto file = open_staged(target);
  if (!file) return 0;
  auto length = file->size();
  if (!length) return fail(io_error(length.error(), target.string()));

  ZeroDigests zeros;
  std::string buffer;
  std::optional<uint64_t> data_at;  // the first written byte at or after the chunk, when known
  uint64_t held = 0;
  for (const manifest::ChunkRef& chunk : entry.chunks) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    // A chunk cut short by the file's end counts nothing: with 10 bytes on disk, one at offset 8
    // of size 4 is skipped.
    if (chunk.offset + chunk.size > *length) continue;
    // One answer serves several chunks. With chunks of 10 and data found at 40, those at 0 to 30
    // need no further query, the one at 40 is read, and the one at 50 asks again. This needs the
    // chunks in ascending offset order.
    if (!data_at || *data_at < chunk.offset) {
      auto next = file->next_data(chunk.offset);
      if (!next) return fail(io_error(next.error(), target.string()));
      data_at = next->value_or(*length);
    }
    // The chunk lies wholly in a hole, so it is held only if the manifest expects zeros there.
    if (*data_at >= chunk.offset + chunk.size) {
      if (zeros.of(chunk.size) == chunk.sha256) held += chunk.size;
      continue;
    }
    buffer.resize(chunk.size);
    auto have = holds_chunk(*file, *length, chunk, std::span<char>(buffer.data(), buffer.size()));
    if (!have) return fail(io_error(have.error(), target.string()));
    if (*have) held += chunk.size;
  }
  return held;
}

Result<uint64_t> count_staged_bytes(const fs::path& folder, const manifest::Payload& payload,
                                    runtime::BlockingPool& pool, unsigned processors,
                                    const runtime::CancelToken& cancel) {
  runtime::Semaphore slots(preparation_slots(processors));
  // The tasks look at this token before each chunk, so cancelling it after one failure ends the
  // others early.
  const runtime::CancelToken stop = cancel.child();
  runtime::TaskGroup<Result<uint64_t>> group;
  for (size_t i = 0; i < payload.files.size(); ++i) {
    auto permit = slots.acquire(1, cancel.token());
    if (!permit) {
      stop.cancel();
      return fail(cancelled_error());
    }
    // The task keeps a reference to the entry, so the payload must outlive it.
    group.spawn_blocking(pool, fmt::format("count of file {}", i),
                         [path = join_manifest_path(folder, payload.files[i].path), &entry = payload.files[i], stop,
                          permit = std::make_shared<runtime::Semaphore::Permit>(std::move(*permit))](
                             std::stop_token) mutable {
                           const auto held = std::move(permit);  // given back as soon as the file is counted
                           return count_held_bytes(path, entry, stop);
                         });
  }
  uint64_t total = 0;
  while (auto finished = group.join_next()) {
    // The outer result tells whether the worker ran through, the inner one whether the count
    // succeeded.
    if (!*finished) {
      stop.cancel();
      return fail(worker_failed_error(finished->error()));
    }
    if (!**finished) {
      stop.cancel();
      return fail((**finished).error());
    }
    total += ***finished;
  }
  return total;
}

}  // namespace tamberol::core
