#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/error.h"
#include "core/install/records.h"

namespace tamberol::core {

// What the attempts at one chunk have already achieved, kept by the worker across its retries so that a
// retried application counts every placement once and re-checks a file whose check failed before.
struct ChunkApplyState {
  std::vector<bool> placed;              // placement i written and counted
  std::vector<uint64_t> unverified;      // files this chunk completed whose check has not passed yet
};

// Decompresses one downloaded chunk into exactly its plain size, checks its SHA-256, writes it at every
// placement and checks each file that this completes. Blocking; runs on the blocking pool. The chunk
// checks come before any write, so a corrupt chunk changes nothing on disk.
Status apply_chunk(DownloadJob& job, const PendingChunk& chunk, std::string_view compressed, ChunkApplyState& state);

// The plain bytes of a chunk, checked for size and digest (the first half of apply_chunk). They are
// decompressed into `out`, which is grown when too small and never cleared; the result views into it.
Result<std::string_view> decode_chunk(const PendingChunk& chunk, std::string_view compressed, std::string& out);

// Checks a completed staging file's length and SHA-256 against its manifest entry, reading it through
// `scratch` (grown when too small).
Status verify_file(const std::filesystem::path& path, const manifest::FileEntry& entry, std::string& scratch);

// Permission bits of a staged file.
inline unsigned file_mode_for(const manifest::FileEntry& entry) { return entry.executable ? 0755 : 0644; }

}  // namespace tamberol::core
