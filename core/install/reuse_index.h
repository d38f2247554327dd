#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hash/sha256.h"
#include "core/manifest/verify.h"

namespace tamberol::core {

// A folder on disk whose trusted manifest may supply whole files or chunks.
struct ReuseSource {
  std::filesystem::path folder;
  manifest::Payload payload;
  bool whole_files = false;  // true for recorded builds; a paused download only lends its chunks
};

struct Sha256Hash {
  size_t operator()(const Sha256& d) const noexcept {
    size_t h = 0;
    for (size_t i = 0; i < sizeof(size_t); ++i) h = (h << 8) | d[i];
    return h;
  }
};

// Where earlier builds hold a file or a chunk with a given digest. Nothing in it is trusted on its
// name: preparation hashes every byte it takes from these places.
struct ReuseIndex {
  struct FileSource {
    std::filesystem::path path;
    uint64_t size = 0;
  };
  struct ChunkSource {
    std::shared_ptr<const std::filesystem::path> path;  // shared among the chunks of one source file
    uint64_t offset = 0;
  };
  static constexpr size_t kMaxChunkSources = 2;

  std::unordered_map<Sha256, FileSource, Sha256Hash> files;
  std::unordered_map<Sha256, std::vector<ChunkSource>, Sha256Hash> chunks;
};

// Indexes the sources in list order; the first source offering a whole file keeps it, a chunk keeps
// its first two offers; empty files are skipped.
ReuseIndex build_reuse_index(const std::vector<ReuseSource>& sources);

}  // namespace tamberol::core
