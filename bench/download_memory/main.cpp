// Downloads a published build of incompressible data with many workers and reports the process's peak
// resident memory during the download next to the chunk memory budget.
//
//   download_memory_bench [MiB=1024] [concurrency=256] [chunk MiB=4]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/engine/engine.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/hash/sha256.h"
#include "core/http/client.h"
#include "core/install/download_chunks.h"
#include "core/manifest/verify.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"

using namespace tamberol::core;
using namespace tamberol::testing;
namespace fs = std::filesystem;
using tamberol::testing::DevService;

namespace {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
uint64_t status_kib(const std::string& field) {
  // The value is the number after the colon: strtoull skips the blanks before it and stops at the
  // unit. An unreadable file or an absent field gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the match so that a field whose name merely begins with the requested
    // one is not taken for it.
    if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

// Starts the peak over from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t concurrency = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const uint64_t chunk_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4;

  DevService svc;
  if (!svc.running()) return 1;
  TempDir work;
  const auto key = make_test_key();
  std::string manifest_bytes, manifest_hex;
  {
    // The release holds the full contents of its files, so this block ends its life before
    // resident memory is measured. Only the manifest and its hash are carried out.
    TestRelease release;
    release.files.clear();
    const uint64_t files = 16;
    for (uint64_t i = 0; i < files; ++i) {
      // The total is split evenly over 16 files: 1024 MiB gives 64 MiB each. A different first
      // argument per file keeps their contents from being copies of one another.
      release.files.push_back({"data/part" + std::to_string(i), pseudo_random_bytes(i + 1, mib * 1048576 / files)});
    }
    release.files.push_back({"bin/game", "#!/bin/sh\n", true});
    // The shift turns MiB into bytes, so the default 4 becomes 4,194,304.
    release.chunk_size = chunk_mib << 20;
    auto published = publish_test_release(svc.tree(), svc.origin(), work / "games", release, key);
    if (!published) {
      std::cerr << error_text(published.error()) << "\n";
      return 1;
    }
    manifest_bytes = published->manifest;
    manifest_hex = published->manifest_sha256;
    fs::remove_all(work / "games");
  }
  // The test key that signed the release is the only trusted key here, so verification passes only
  // if the manifest was published with it.
  trust::TrustedKey trusted;
  trusted.key_id = key.key_id;
  std::copy(key.public_key.begin(), key.public_key.end(), trusted.public_key.begin());
  std::vector<trust::TrustedKey> keys{trusted};
  auto verified = manifest::verify_manifest(manifest_bytes, *sha256_from_hex(manifest_hex), keys);
  if (!verified) {
    std::cerr << error_text(verified.error()) << "\n";
    return 1;
  }
  auto manifest = std::make_shared<const manifest::VerifiedManifest>(std::move(*verified));
  auto client = http::build_download_client("TamberolLauncher/bench (linux-x86_64)", true,
                                            {.extra_ca_file = svc.ca_file()});
  if (!client) return 1;

  const DataDirs dirs = DataDirs::from_root(work / "root");
  (void)create_data_dirs(dirs);
  const fs::path folder = dirs.staging / "1.0.0_1";
  std::vector<TargetFile> targets;
  for (const auto& f : manifest->payload().files) {
    // The staged path is derived from the manifest path, and its parent folders are made here,
    // ahead of the timed download.
    const fs::path p = join_manifest_path(folder, f.path);
    fs::create_directories(p.parent_path());
    targets.emplace_back(p);
  }

  InstallContext ctx;
  ctx.dirs = dirs;
  ctx.files_base_url = svc.origin();
  ctx.client = *client;
  ctx.progress = std::make_shared<TaskProgress>();
  ctx.concurrency = concurrency;
  ctx.pool = std::make_shared<runtime::BlockingPool>(28, 1024);

  prepare_process_for_downloads();  // what the engine does at start-up
  // The baseline is read first and the peak is reset after it. Without the reset, VmHWM would
  // still hold the high mark left by generating and publishing the data, which can exceed that of
  // the download.
  const uint64_t before = status_kib("VmRSS");
  reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  // The reuse index is empty, so no chunk can be taken from existing files and the whole build has
  // to come over HTTP.
  const Status r = download_chunks(std::move(targets), ctx, manifest, std::make_shared<const ReuseIndex>());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t peak = status_kib("VmHWM");
  if (!r) {
    std::cerr << error_text(r.error()) << "\n";
    return 1;
  }
  fmt::print("downloaded {} MiB in {:.2f} s ({:.0f} MiB/s), concurrency {}, {} MiB chunks\n", mib, secs,
             static_cast<double>(mib) / secs, concurrency, chunk_mib);
  // The status values are KiB, hence the division by 1024. The min keeps the unsigned subtraction
  // from wrapping when the peak is below the baseline, giving a growth of 0; 307,200 before and
  // 409,600 at the peak print as 300, 400 and 100 MiB.
  fmt::print("resident before {} MiB, peak during download {} MiB, growth {} MiB (chunk budget 256 MiB)\n",
             before / 1024, peak / 1024, (peak - std::min(peak, before)) / 1024);
  return 0;
}
