// Drops every file under the given folders from the page cache, so that the next scenario reads them from
// the disk, as a launcher started long after the install would. Dirty pages cannot be dropped, so each file
// is flushed first. Prints one JSON object: files and bytes seen, and the bytes still cached before and
// after (mincore), which shows whether the eviction took.
//
//   tamberol-bench-evict DIR...
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t cached_before = 0;
  uint64_t cached_after = 0;
  uint64_t failures = 0;
};

// Bytes of the open file that are in the page cache; 0 if it cannot be mapped.
uint64_t cached_bytes(int fd, uint64_t size) {
  if (size == 0) return 0;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  uint64_t cached = 0;
  if (mincore(map, size, resident.data()) == 0) {
    for (unsigned char r : resident) cached += (r & 1) ? page : 0;
  }
  munmap(map, size);
  return cached < size ? cached : size;
}

// Returns false if the file could not be flushed or its pages not dropped.
bool evict_file(const fs::path& path, uint64_t size, Totals& totals) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  totals.cached_before += cached_bytes(fd, size);
  const bool ok = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  totals.cached_after += cached_bytes(fd, size);
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR...\n", argv[0]);
    return 2;
  }
  // One flush of everything first: per-file flushes then find little left to write.
  sync();
  Totals totals;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(argv[i], ec), end; !ec && it != end; it.increment(ec)) {
      const fs::file_status status = it->symlink_status(ec);
      const uint64_t size = ec || !fs::is_regular_file(status) ? 0 : it->file_size(ec);
      if (ec) {
        ++totals.failures;
        ec.clear();
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      ++totals.files;
      totals.bytes += size;
      if (!evict_file(it->path(), size, totals)) ++totals.failures;
    }
    if (ec) {
      std::fprintf(stderr, "cannot list %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }
  std::printf("{\"files\": %llu, \"bytes\": %llu, \"cached_before\": %llu, \"cached_after\": %llu, \"failures\": %llu}\n",
              static_cast<unsigned long long>(totals.files), static_cast<unsigned long long>(totals.bytes),
              static_cast<unsigned long long>(totals.cached_before),
              static_cast<unsigned long long>(totals.cached_after),
              static_cast<unsigned long long>(totals.failures));
  return totals.failures == 0 ? 0 : 1;
}
