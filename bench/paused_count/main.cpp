// Lays out a paused download in a staging folder (files of 1 MiB chunks, the first part of each file written,
// the rest left as the hole a download's sizing makes) with a marker older than its files, then times the
// two steps a launcher takes for it: the look at the files' times, and the count of what they hold, with
// the page cache warm and, after dropping the files from it, cold; then the look again with a marker newer
// than every file, which is what every start and every job's end pays. Prints one JSON object.
//
//   tamberol-bench-paused-count DIR [--gib N] [--file-mib M] [--written F]
//
// DIR is made if missing and left in place (remove it afterwards).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fsutil/files.h"
#include "core/hash/sha256.h"
#include "core/install/staged_count.h"
#include "core/install/staging_marker.h"
#include "core/runtime/blocking_pool.h"

namespace fs = std::filesystem;
using namespace tamberol::core;

namespace {

constexpr uint64_t kChunk = 1 << 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Flushes the file and drops it from the page cache.
void evict(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--gib N] [--file-mib M] [--written F]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  uint64_t gib = 4;
  uint64_t file_mib = 64;
  double written = 0.5;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--gib") gib = std::stoull(argv[i + 1]);
    if (opt == "--file-mib") file_mib = std::stoull(argv[i + 1]);
    if (opt == "--written") written = std::stod(argv[i + 1]);
  }

  manifest::Payload payload;
  const uint64_t files = gib * 1024 / file_mib;
  const uint64_t chunks_per_file = file_mib;
  const auto written_chunks = static_cast<uint64_t>(static_cast<double>(chunks_per_file) * written);
  std::string chunk(kChunk, '\0');
  uint64_t expected = 0;
  for (uint64_t f = 0; f < files; ++f) {
    manifest::FileEntry entry;
    entry.path = fmt::format("Content/Pak{:02}/file{:05}.pak", f % 32, f);
    entry.size = file_mib * kChunk;
    const fs::path path = join_manifest_path(folder, entry.path);
    fs::create_directories(path.parent_path());
    auto file = platform::File::open(path, platform::OpenOptions::write_truncate());
    if (!file) return 1;
    for (uint64_t c = 0; c < chunks_per_file; ++c) {
      for (size_t k = 0; k < chunk.size(); k += 64) chunk[k] = static_cast<char>(f * 131 + c * 7 + k);
      manifest::ChunkRef ref{sha256_of(std::string_view(chunk)), c * kChunk, kChunk, kChunk};
      if (c < written_chunks) {
        if (!write_all_at(*file, std::span<const char>(chunk.data(), chunk.size()), ref.offset)) return 1;
        expected += kChunk;
      }
      entry.chunks.push_back(ref);
    }
    if (!file->set_len(entry.size)) return 1;
    payload.files.push_back(std::move(entry));
  }
  StagingInfo marker;
  marker.bytes_total = files * file_mib * kChunk;
  if (!write_staging_marker(folder, marker)) return 1;
  fs::last_write_time(staging_marker_path(folder), fs::file_time_type::clock::now() - std::chrono::hours(1));

  runtime::BlockingPool pool(28, 1024);
  const unsigned processors = runtime::logical_processors();

  auto start = std::chrono::steady_clock::now();
  const bool behind = marker_behind_files(folder);
  const double look = seconds_since(start);

  auto timed_count = [&](double& secs) -> uint64_t {
    const auto t0 = std::chrono::steady_clock::now();
    auto held = count_staged_bytes(folder, payload, pool, processors, {});
    secs = seconds_since(t0);
    return held ? *held : 0;
  };
  double warm = 0;
  const uint64_t held_warm = timed_count(warm);
  for (const auto& e : payload.files) evict(join_manifest_path(folder, e.path));
  double cold = 0;
  const uint64_t held_cold = timed_count(cold);

  // The usual case, at every start and after every job: a marker newer than every file, so every file is
  // looked at.
  fs::last_write_time(staging_marker_path(folder), fs::file_time_type::clock::now() + std::chrono::hours(1));
  start = std::chrono::steady_clock::now();
  const bool still_behind = marker_behind_files(folder);
  const double look_current = seconds_since(start);

  std::printf(
      "{\"files\":%llu,\"bytes_total\":%llu,\"bytes_written\":%llu,\"behind\":%s,\"look_behind_s\":%.4f,"
      "\"look_current_s\":%.4f,"
      "\"count_warm_s\":%.3f,\"count_cold_s\":%.3f,\"held_warm\":%llu,\"held_cold\":%llu,\"processors\":%u,"
      "\"warm_gb_per_s\":%.2f,\"cold_gb_per_s\":%.2f}\n",
      static_cast<unsigned long long>(files), static_cast<unsigned long long>(marker.bytes_total),
      static_cast<unsigned long long>(expected), behind ? "true" : "false", look, look_current, warm, cold,
      static_cast<unsigned long long>(held_warm), static_cast<unsigned long long>(held_cold), processors,
      static_cast<double>(expected) / warm / 1e9, static_cast<double>(expected) / cold / 1e9);
  return held_warm == expected && held_cold == expected && behind && !still_behind ? 0 : 1;
}
