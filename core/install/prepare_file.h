#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/engine/progress.h"
#include "core/errors/error.h"
#include "core/install/reuse_index.h"
#include "core/manifest/verify.h"
#include "core/platform/file.h"
#include "core/runtime/cancel.h"
#include "core/runtime/semaphore.h"

namespace tamberol::core {

struct PreparedFile {
  uint64_t index = 0;
  std::vector<uint64_t> missing;  // positions in the file's chunks, in order
};

// The length of a staging file: 0 when it is missing, unreadable or not a regular file (a link is not
// followed).
uint64_t staged_length(const std::filesystem::path& path);

// Whether a staging file of `length` bytes holds the chunk: its range lies inside the file and its bytes,
// read into `buffer` (sized to the chunk), hash to the chunk's digest. A resume keeps exactly these chunks.
platform::OsResult<bool> holds_chunk(const platform::File& file, uint64_t length, const manifest::ChunkRef& chunk,
                                     std::span<char> buffer);

// Brings one staging file as far as the disk allows before anything is downloaded: creates empty
// files, copies a whole file that an earlier build holds, sizes the file, keeps the chunks already
// right in it, copies chunks that a source holds, and reports the chunks still missing. Every byte it
// keeps or copies is hashed first. Blocking. The permit is held until it returns.
Result<PreparedFile> prepare_file(const std::filesystem::path& target, uint64_t index,
                                  const manifest::VerifiedManifest& manifest, const ReuseIndex& reuse, TaskProgress& progress,
                                  const runtime::CancelToken& cancel, runtime::Semaphore::Permit permit);

}  // namespace tamberol::core
