#include "core/install/apply_chunk.h"

#include <limits>
#include <memory>

#include <fmt/format.h>
#include <zstd.h>

#include "core/fsutil/files.h"

namespace tamberol::core {
namespace {

struct FreeDctx {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// One decompression context per blocking thread, made on the thread's first chunk and kept.
Result<ZSTD_DCtx*> thread_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, FreeDctx> ctx;
  if (ctx) return ctx.get();
  std::unique_ptr<ZSTD_DCtx, FreeDctx> fresh(ZSTD_createDCtx());
  if (!fresh) return fail(internal_error("zstd: Allocation error : not enough memory"));
  const size_t r = ZSTD_DCtx_loadDictionary(fresh.get(), nullptr, 0);
  if (ZSTD_isError(r)) return fail(internal_error(fmt::format("zstd: {}", ZSTD_getErrorName(r))));
  ctx = std::move(fresh);
  return ctx.get();
}

Error corrupt(const PendingChunk& chunk, std::string_view what) {
  return integrity_error("chunk_corrupt", fmt::format("{}: {}", to_hex(chunk.sha256), what));
}

// The frames' declared content sizes added up; none when a frame cannot be measured, does not declare
// its size, or the sum overflows.
std::optional<uint64_t> declared_size(std::string_view compressed) {
  uint64_t sum = 0;
  size_t pos = 0;
  while (pos < compressed.size()) {
    const char* frame = compressed.data() + pos;
    const size_t left = compressed.size() - pos;
    const size_t frame_len = ZSTD_findFrameCompressedSize(frame, left);
    if (ZSTD_isError(frame_len)) return std::nullopt;
    const unsigned long long content = ZSTD_getFrameContentSize(frame, frame_len);
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
    if (content > std::numeric_limits<uint64_t>::max() - sum) return std::nullopt;
    sum += content;
    pos += frame_len;
  }
  return sum;
}

// The target's open handle: the kept one, or one opened now (kept while the job has room for it).
Result<std::shared_ptr<platform::File>> target_handle(DownloadJob& job, TargetFile& target, unsigned mode) {
  std::lock_guard lock(target.handle_lock);
  if (target.handle) return target.handle;
  auto file = platform::File::open(target.path, platform::OpenOptions{.read = true, .write = true, .create = true,
                                                                    .no_follow = true, .mode = mode});
  if (!file) return fail(io_error(file.error(), target.path.string()));
  auto shared = std::make_shared<platform::File>(std::move(*file));
  if (job.open_targets.fetch_add(1) < job.max_open_targets) {
    target.handle = shared;
  } else {
    job.open_targets.fetch_sub(1);  // used for this write only, closed when dropped
  }
  return shared;
}

void close_target(DownloadJob& job, TargetFile& target) {
  std::shared_ptr<platform::File> handle;
  {
    std::lock_guard lock(target.handle_lock);
    handle = std::move(target.handle);
    target.handle.reset();
  }
  if (handle) job.open_targets.fetch_sub(1);
}

bool contains(const std::vector<uint64_t>& v, uint64_t x) {
  for (auto y : v) {
    if (y == x) return true;
  }
  return false;
}

}  // namespace

Result<std::string_view> decode_chunk(const PendingChunk& chunk, std::string_view compressed, std::string& out) {
  ZSTD_DCtx* ctx = TRY(thread_context());

  uint64_t capacity = chunk.size;
  if (auto declared = declared_size(compressed)) {
    if (*declared > chunk.size) {
      return fail(corrupt(chunk, fmt::format("Destination buffer is too small: {} bytes needed, {} given",
                                             *declared, chunk.size)));
    }
    capacity = *declared;
  }

  if (out.size() < capacity) out.resize(capacity);
  const size_t n = ZSTD_decompressDCtx(ctx, out.data(), capacity, compressed.data(), compressed.size());
  if (ZSTD_isError(n)) return fail(corrupt(chunk, ZSTD_getErrorName(n)));
  if (n != chunk.size) return fail(corrupt(chunk, fmt::format("{} bytes, expected {}", n, chunk.size)));
  const std::string_view plain(out.data(), n);

  const Sha256 digest = sha256_of(std::string_view(plain));
  if (digest != chunk.sha256) {
    return fail(integrity_error("chunk_hash_mismatch",
                                fmt::format("expected {}, got {}", to_hex(chunk.sha256), to_hex(digest))));
  }
  return plain;
}

Status verify_file(const std::filesystem::path& path, const manifest::FileEntry& entry, std::string& scratch) {
  auto file = platform::File::open(path, platform::OpenOptions{.read = true, .no_follow = true});
  if (!file) return fail(io_error(file.error(), path.string()));
  auto length = file->size();
  if (!length) return fail(io_error(length.error(), path.string()));
  if (*length != entry.size) {
    return fail(integrity_error("file_size_mismatch",
                                fmt::format("{}: {} bytes, expected {}", entry.path, *length, entry.size)));
  }
  constexpr uint64_t kBlock = 1 << 20;
  const auto block_size = static_cast<size_t>(std::min<uint64_t>(kBlock, entry.size));
  if (scratch.size() < block_size) scratch.resize(block_size);
  Sha256Hasher hasher;
  for (uint64_t offset = 0; offset < entry.size;) {
    const uint64_t n = std::min<uint64_t>(entry.size - offset, kBlock);
    std::span<char> block(scratch.data(), static_cast<size_t>(n));
    if (auto r = read_exact_at(*file, block, offset); !r) return fail(io_error(r.error(), path.string()));
    hasher.update(block);
    offset += n;
  }
  const Sha256 digest = hasher.finish();
  if (digest != entry.sha256) {
    return fail(integrity_error("file_hash_mismatch", fmt::format("{}: expected {}, got {}", entry.path,
                                                                  to_hex(entry.sha256), to_hex(digest))));
  }
  return {};
}

Status apply_chunk(DownloadJob& job, const PendingChunk& chunk, std::string_view compressed, ChunkApplyState& state) {
  BufferPool::Lease buffer = BufferPool::take(job.buffers);
  const std::string_view plain = TRY(decode_chunk(chunk, compressed, *buffer));

  const auto& placements = *chunk.placements;
  const auto& files = job.manifest->payload().files;
  if (state.placed.size() != placements.size()) state.placed.assign(placements.size(), false);

  // Checks a file this chunk completed; it stays on the list until its check passes.
  auto check = [&](uint64_t index) -> Status {
    TargetFile& target = job.targets[index];
    close_target(job, target);
    BufferPool::Lease scratch = BufferPool::take(job.buffers);
    TRY_VOID(verify_file(target.path, files[index], *scratch));
    std::erase(state.unverified, index);
    return {};
  };

  for (size_t i = 0; i < placements.size(); ++i) {
    const Placement& at = placements[i];
    // A placement counted on an earlier attempt is written again only into a file still to be checked.
    if (state.placed[i] && !contains(state.unverified, at.file)) continue;
    TargetFile& target = job.targets[at.file];
    const manifest::FileEntry& entry = files[at.file];
    {
      auto handle = TRY(target_handle(job, target, file_mode_for(entry)));
      if (auto w = write_all_at(*handle, plain, at.offset); !w) return fail(io_error(w.error(), target.path.string()));
      // The disk starts on the chunk while the download goes on, rather than all at the commit.
      if (job.writeback) job.writeback->add(target.path, at.offset, plain.size());
    }
    if (state.placed[i]) continue;
    state.placed[i] = true;
    TaskProgress::add(job.progress->bytes_done, chunk.size);
    TaskProgress::add(job.progress->chunks_done, 1);
    // The decrement follows the write and the dropping of our handle reference, so whoever brings the
    // count to 0 is the file's last writer.
    if (target.remaining.fetch_sub(1) == 1) {
      state.unverified.push_back(at.file);
      TRY_VOID(check(at.file));
    }
  }

  // Files completed on an earlier attempt whose check failed then: checked again before the chunk counts.
  while (!state.unverified.empty()) TRY_VOID(check(state.unverified.front()));
  return {};
}

}  // namespace tamberol::core
