// Measures what this machine can do at most for the engine's work: SHA-256 (OpenSSL EVP) and zstd
// decompression of 1 MiB chunks, on one thread and on N threads. Prints one JSON object (bytes per second).
//
//   tamberol-bench-ceiling [--threads N] [--seconds S]
#include <algorithm>
#include <openssl/evp.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;

std::vector<char> sample() {
  std::vector<char> buf(kChunk);
  uint64_t s = 12345;
  for (auto& c : buf) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(0x40 | ((s >> 33) & 0x0F));
  }
  return buf;
}

// Runs work(thread index) on n threads for about `seconds`; returns bytes per second in all.
template <typename Work>
double rate(unsigned n, double seconds, Work work) {
  std::atomic<bool> stop{false};
  std::vector<uint64_t> bytes(n, 0);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed)) bytes[t] += work(t);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : threads) th.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t total = 0;
  for (auto b : bytes) total += b;
  return static_cast<double>(total) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--threads") threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  if (threads == 0) threads = 1;
  const std::vector<char> plain = sample();
  std::vector<char> packed(ZSTD_compressBound(kChunk));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));

  auto sha = [&](unsigned) -> uint64_t {
    unsigned char md[32];
    unsigned len = 0;
    EVP_Digest(plain.data(), plain.size(), md, &len, EVP_sha256(), nullptr);
    return kChunk;
  };
  std::vector<ZSTD_DCtx*> ctx(threads);
  std::vector<std::vector<char>> outs(threads, std::vector<char>(kChunk));
  for (auto& c : ctx) c = ZSTD_createDCtx();
  auto unzstd = [&](unsigned t) -> uint64_t {
    ZSTD_decompressDCtx(ctx[t], outs[t].data(), kChunk, packed.data(), packed.size());
    return kChunk;
  };
  const double sha1 = rate(1, seconds, sha);
  const double shan = rate(threads, seconds, sha);
  // The check of an installed build hashes at most 8 files at once.
  const unsigned scan_threads = std::clamp(threads, 2u, 8u);
  const double sha_scan = rate(scan_threads, seconds, sha);
  const double z1 = rate(1, seconds, unzstd);
  const double zn = rate(threads, seconds, unzstd);
  for (auto c : ctx) ZSTD_freeDCtx(c);
  std::printf(
      "{\"threads\": %u, \"compression_ratio\": %.3f, \"sha256_1\": %.0f, \"sha256_n\": %.0f, \"zstd_1\": %.0f, "
      "\"zstd_n\": %.0f, \"scan_threads\": %u, \"sha256_scan\": %.0f}\n",
      threads, static_cast<double>(kChunk) / static_cast<double>(packed.size()), sha1, shan, z1, zn, scan_threads,
      sha_scan);
  return 0;
}
