// Writes a seeded synthetic game build for the benchmarks: a few thousand files of mixed sizes whose bytes
// compress about 2:1, with some files repeated so that chunks repeat too. With --mutate-from it copies an
// earlier build and rewrites a share of its 1 MiB blocks, as a new release would.
//
//   tamberol-bench-gen --out DIR --size-mib N [--seed S]
//   tamberol-bench-gen --out DIR --mutate-from DIR --change-percent P [--seed S]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBlock = 1 << 20;

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
};

// Four bits of entropy per byte: zstd's entropy stage halves it.
void fill(Rng& rng, char* out, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint64_t r = rng.next();
    for (int k = 0; k < 16 && i < n; ++k, ++i) {
      out[i] = static_cast<char>(0x40 | (r & 0x0F));
      r >>= 4;
    }
  }
}

void write_random_file(Rng& rng, const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(kBlock);
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - done));
    fill(rng, buf.data(), n);
    out.write(buf.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

uint64_t pick_size(Rng& rng) {
  const uint64_t r = rng.below(1000);
  if (r < 750) return 512 + rng.below(64 << 10);              // small assets
  if (r < 980) return (64 << 10) + rng.below(2 << 20);        // medium
  if (r < 998) return (4ULL << 20) + rng.below(16ULL << 20);  // large
  return (40ULL << 20) + rng.below(60ULL << 20);              // packs
}

int generate(const fs::path& out, uint64_t total, uint64_t seed) {
  Rng rng{seed};
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<fs::path> written;
  uint64_t bytes = 0;
  size_t index = 0;
  while (bytes < total) {
    // GCC 12's false positive: at -O3 it sees an overlap in "literal" + std::string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const fs::path rel = fs::path("data") / ("d" + std::to_string(index % 37)) / ("f" + std::to_string(index) + ".bin");
#pragma GCC diagnostic pop
    uint64_t size = std::min(pick_size(rng), total - bytes);
    if (!written.empty() && rng.below(100) < 2) {
      // A repeated asset: the same bytes under another name.
      const fs::path& src = written[rng.below(written.size())];
      fs::create_directories((out / rel).parent_path());
      fs::copy_file(out / src, out / rel, fs::copy_options::overwrite_existing);
      size = fs::file_size(out / rel);
    } else {
      write_random_file(rng, out / rel, size);
    }
    written.push_back(rel);
    bytes += size;
    ++index;
  }
  // The executable the manifest launches.
  fs::create_directories(out / "bin");
  std::ofstream(out / "bin/game") << "#!/bin/sh\nexit 0\n";
  fs::permissions(out / "bin/game", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::printf("{\"files\": %zu, \"bytes\": %llu}\n", written.size() + 1, static_cast<unsigned long long>(bytes));
  return 0;
}

int mutate(const fs::path& out, const fs::path& from, unsigned percent, uint64_t seed) {
  Rng rng{seed ^ 0xA5A5A5A5ULL};
  fs::remove_all(out);
  fs::copy(from, out, fs::copy_options::recursive);
  uint64_t changed = 0;
  uint64_t blocks = 0;
  std::vector<char> buf(kBlock);
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file() || e.path().filename() == "game") continue;
    const uint64_t size = e.file_size();
    const uint64_t n = (size + kBlock - 1) / kBlock;
    blocks += n;
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t b = 0; b < n; ++b) {
      if (rng.below(100) >= percent) continue;
      const size_t len = static_cast<size_t>(std::min<uint64_t>(kBlock, size - b * kBlock));
      fill(rng, buf.data(), len);
      f.seekp(static_cast<std::streamoff>(b * kBlock));
      f.write(buf.data(), static_cast<std::streamsize>(len));
      ++changed;
    }
  }
  std::printf("{\"blocks\": %llu, \"changed_blocks\": %llu}\n", static_cast<unsigned long long>(blocks),
              static_cast<unsigned long long>(changed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out, from;
  uint64_t size_mib = 0, seed = 1;
  unsigned percent = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--out") out = argv[i + 1];
    else if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--mutate-from") from = argv[i + 1];
    else if (a == "--change-percent") percent = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (out.empty() || (from.empty() && size_mib == 0)) {
    std::fprintf(stderr, "usage: %s --out DIR (--size-mib N | --mutate-from DIR [--change-percent P]) [--seed S]\n", argv[0]);
    return 2;
  }
  return from.empty() ? generate(out, size_mib << 20, seed) : mutate(out, from, percent, seed);
}
