/*
 * Walks the sources once and files each digest under the place that holds it, so lookups need no
 * search through manifests.
 */
#include "core/install/reuse_index.h"

#include "core/fsutil/files.h"

namespace tamberol::core {

ReuseIndex build_reuse_index(const std::vector<ReuseSource>& sources) {
  ReuseIndex index;
  for (const auto& source : sources) {
    for (const auto& file : source.payload.files) {
      if (file.size == 0) continue;
      auto path = std::make_shared<const std::filesystem::path>(join_manifest_path(source.folder, file.path));
      if (source.whole_files) index.files.try_emplace(file.sha256, ReuseIndex::FileSource{*path, file.size});
      for (const auto& chunk : file.chunks) {
        // Repeats are not filtered: a chunk occurring twice in one file can fill both places with
        // that file.
        auto& offers = index.chunks[chunk.sha256];
        if (offers.size() < ReuseIndex::kMaxChunkSources) offers.push_back({path, chunk.offset});
      }
    }
  }
  return index;
}

}  // namespace tamberol::core
