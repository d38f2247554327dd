#pragma once

#include <cstdint>
#include <filesystem>

#include "core/errors/error.h"
#include "core/manifest/payload.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/cancel.h"

namespace tamberol::core {

// True when a file in the staging folder changed after the folder's marker was last written: the
// marker's figure may then be behind what the folder holds (a run could not write it on a full disk, or
// ended before its next write). False without a marker. A change in the same tick of the file system's
// clock as the marker's write is not seen. One look at each file's times, no reading; links are not
// followed.
bool marker_behind_files(const std::filesystem::path& folder);

// The bytes of the entry's chunks that its staging file holds, as a resume judges them (holds_chunk),
// once for every chunk reference. A range the file system keeps as a hole is known to read as zeros
// without reading it, so the cost follows what was written, not the build's size. Blocking.
Result<uint64_t> count_held_bytes(const std::filesystem::path& target, const manifest::FileEntry& entry,
                                  const runtime::CancelToken& cancel);

// count_held_bytes over every file of the build in the staging folder, as many files at once on the pool
// as a preparation takes. Must not run on that pool.
Result<uint64_t> count_staged_bytes(const std::filesystem::path& folder, const manifest::Payload& payload,
                                    runtime::BlockingPool& pool, unsigned processors,
                                    const runtime::CancelToken& cancel);

}  // namespace tamberol::core
