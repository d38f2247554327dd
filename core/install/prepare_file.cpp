/*
 * Works out which chunks of one staging file still have to be downloaded, after using whatever is
 * already on disk. An empty target may first be filled by a whole-file copy; the file is then set
 * to its final size and its chunks are walked in order. Each chunk is taken from the file itself
 * if its hash is right, otherwise from a source holding the same digest, otherwise it is listed as
 * missing. When none is missing, a hash built up along the way is checked against the file's own
 * digest.
 */
#include "core/install/prepare_file.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/fsutil/files.h"
#include "core/hash/sha256.h"
#include "core/install/apply_chunk.h"
#include "core/log/log.h"
#include "core/platform/disk.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

// The source file opened last: consecutive chunks from one file reuse its handle.
class SourceReader {
 public:
  // Reads the range into buffer; false when the source cannot be opened or read.
  bool read(const ReuseIndex::ChunkSource& src, std::span<char> buffer) {
    // Compares the shared pointers, not the path text, so reuse depends on sources of one file
    // sharing the same path object. A failed open is remembered too: file_ stays empty and later
    // chunks from that path fail without another open.
    if (path_ != src.path) {
      file_.reset();
      path_ = src.path;
      auto f = platform::File::open(*src.path, platform::OpenOptions::read_only());
      if (f) file_.emplace(std::move(*f));
    }
    if (!file_) return false;
    return static_cast<bool>(read_exact_at(*file_, buffer, src.offset));
  }

 private:
  std::shared_ptr<const fs::path> path_;
  std::optional<platform::File> file_;
};

}  // namespace

uint64_t staged_length(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return 0;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

platform::OsResult<bool> holds_chunk(const platform::File& file, uint64_t length, const manifest::ChunkRef& chunk,
                                     std::span<char> buffer) {
  if (chunk.offset + chunk.size > length) return false;
  // A failed read is an error and not "does not hold the chunk", so that a disk fault stops the
  // preparation.
  if (auto r = read_exact_at(file, buffer, chunk.offset); !r) return std::unexpected(r.error());
  return sha256_of(std::span<const char>(buffer.data(), buffer.size())) == chunk.sha256;
}

Result<PreparedFile> prepare_file(const fs::path& target, uint64_t index, const manifest::VerifiedManifest& manifest,
                                  const ReuseIndex& reuse, TaskProgress& progress,
                                  const runtime::CancelToken& cancel, runtime::Semaphore::Permit permit) {
  (void)permit;  // held until the file is prepared
  const manifest::FileEntry& entry = manifest.payload().files[index];
  const unsigned mode = file_mode_for(entry);
  const std::string target_text = target.string();

  if (entry.size == 0) {
    auto f = platform::File::open(target, platform::OpenOptions{.write = true, .create = true, .truncate = true,
                                                                .no_follow = true, .mode = mode});
    if (!f) return fail(io_error(f.error(), target_text));
    // The mode passed to open applies to a file it creates; this covers one that was already
    // there.
    if (auto m = f->set_mode(mode); !m) return fail(io_error(m.error(), target_text));
    if (auto c = f->close(); !c) return fail(io_error(c.error(), target_text));
    return PreparedFile{index, {}};
  }

  // A file an interrupted download left is resumed, never replaced by a whole-file copy.
  uint64_t length = staged_length(target);
  // The copy is only a starting point: its length becomes the staged length, so the loop below
  // hashes every copied chunk like a resumed one. A failed copy leaves length at 0 and falls back
  // to single chunks.
  if (length == 0) {
    auto it = reuse.files.find(entry.sha256);
    if (it != reuse.files.end() && it->second.size == entry.size) {
      auto copied = platform::copy_file_replace(it->second.path, target, mode);
      if (copied) {
        length = *copied;
      } else {
        log::get("tamberol_core::install")
            ->debug("whole-file copy {} failed: {}", it->second.path.string(), copied.error().text());
        length = 0;
      }
    }
  }

  auto opened = platform::File::open(target, platform::OpenOptions{.read = true, .write = true, .create = true,
                                                                   .no_follow = true, .mode = mode});
  if (!opened) return fail(io_error(opened.error(), target_text));
  platform::File file = std::move(*opened);
  if (auto m = file.set_mode(mode); !m) return fail(io_error(m.error(), target_text));
  // length keeps its old value on purpose. If 100 bytes were staged of a 300-byte file with
  // 100-byte chunks, only the first chunk counts as staged; the 200 bytes added here are not read
  // as data.
  if (length != entry.size) {
    if (auto r = file.set_len(entry.size); !r) return fail(io_error(r.error(), target_text));
  }

  // Whole-file hash, fed in chunk order. It means something only while no chunk has been skipped,
  // so the first missing chunk drops it and with it the final check.
  std::optional<Sha256Hasher> running(std::in_place);
  PreparedFile result{index, {}};
  SourceReader sources;
  std::string buffer;
  for (uint64_t i = 0; i < entry.chunks.size(); ++i) {
    const manifest::ChunkRef& chunk = entry.chunks[i];
    if (cancel.is_cancelled()) return fail(cancelled_error());
    const bool staged = chunk.offset + chunk.size <= length;
    const auto reusable = reuse.chunks.find(chunk.sha256);
    if (!staged && reusable == reuse.chunks.end()) {
      // Nothing on disk to read: a fresh install must not clear a chunk-sized buffer for every chunk.
      result.missing.push_back(i);
      running.reset();
      continue;
    }
    buffer.resize(chunk.size);
    std::span<char> bytes(buffer.data(), buffer.size());

    bool have = false;
    if (staged) {
      auto held = holds_chunk(file, length, chunk, bytes);
      if (!held) return fail(io_error(held.error(), target_text));
      TaskProgress::add(progress.verify_done, chunk.size);
      // A staged chunk with the wrong hash is not an error; it falls through to the sources and
      // may end up missing.
      have = *held;
    }
    if (!have) {
      if (reusable != reuse.chunks.end()) {
        for (const auto& src : reusable->second) {
          // A source may have changed or gone since it was indexed, so a bad one is passed over
          // and the next is tried. Nothing is written before its hash matches.
          if (!sources.read(src, bytes) || sha256_of(bytes) != chunk.sha256) continue;
          if (auto w = write_all_at(file, bytes, chunk.offset); !w) return fail(io_error(w.error(), target_text));
          TaskProgress::add(progress.verify_done, chunk.size);
          have = true;
          break;
        }
      }
    }
    if (have) {
      TaskProgress::add(progress.bytes_done, chunk.size);
      TaskProgress::add(progress.chunks_done, 1);
      // Whether staged or copied, the chunk's verified content is in the buffer at this point.
      if (running) running->update(bytes);
    } else {
      result.missing.push_back(i);
      running.reset();
    }
  }

  if (running) {
    const Sha256 digest = running->finish();
    if (digest != entry.sha256) {
      return fail(integrity_error("file_hash_mismatch", fmt::format("{}: expected {}, got {}", entry.path,
                                                                    to_hex(entry.sha256), to_hex(digest))));
    }
  }
  // Closed explicitly so that an error on closing fails the preparation instead of being lost in a
  // destructor.
  if (auto c = file.close(); !c) return fail(io_error(c.error(), target_text));
  return result;
}

}  // namespace tamberol::core
