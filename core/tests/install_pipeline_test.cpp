/*
 * Runs download_chunks where no server answers, which leaves the outcomes settled before a
 * download: all files staged, a failed preparation and an early cancel. The fixture builds a small
 * release and hands over one target per file. The tests differ in what they put into the staging
 * folder or the token before the run, and read the phase and counters afterwards.
 */
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "core/fsutil/files.h"
#include "core/install/download_chunks.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using namespace tamberol::testing;

namespace {

constexpr uint64_t kChunk = 1024;

// download_chunks over a fixture build with no server behind it: only what preparation can do.
struct PipelineFixture {
  TempDir dir;
  // Sizes are 3, 5 plus 7 bytes, 0 and 2 chunks: 10 * 1024 + 7 bytes in 3 + 6 + 0 + 2 = 11 chunks.
  // The empty file has no chunk but still needs a target.
  BuildFixture build = make_build({{"bin/game", pattern(3 * kChunk, 1), true},
                                   {"data/a.pak", pattern(5 * kChunk + 7, 2)},
                                   {"empty", ""},
                                   {"data/b.pak", pattern(2 * kChunk, 3)}},
                                  kChunk);
  std::shared_ptr<TaskProgress> progress = std::make_shared<TaskProgress>();
  runtime::CancelToken cancel;

  fs::path folder() const { return dir / "staging" / "1.0.0_1"; }

  // With make_folders false the caller lays out the staging tree itself.
  Status run(bool make_folders = true) {
    InstallContext ctx;
    ctx.progress = progress;
    ctx.cancel = cancel;
    ctx.concurrency = 8;
    ctx.pool = std::make_shared<runtime::BlockingPool>(4, 64);
    ctx.files_base_url = "https://127.0.0.1:9";  // never asked: nothing is missing or the run stops first
    std::vector<TargetFile> targets;
    for (const auto& f : build.payload.files) {
      const fs::path p = join_manifest_path(folder(), f.path);
      if (make_folders) fs::create_directories(p.parent_path());
      targets.emplace_back(p);
    }
    return download_chunks(std::move(targets), ctx, build.manifest(), std::make_shared<const ReuseIndex>());
  }
};

TEST(DownloadPipeline, EverythingStagedStartsNoWorkerAndSucceeds) {
  PipelineFixture fx;
  fx.build.write_to(fx.folder());
  ASSERT_TRUE(fx.run());
  EXPECT_EQ(fx.progress->current_phase(), TaskPhase::downloading);
  // Staged bytes count as verified, not as work to download, so the total stays at zero.
  EXPECT_EQ(TaskProgress::get(fx.progress->download_total), 0u);
  EXPECT_EQ(TaskProgress::get(fx.progress->verify_total), 10 * kChunk + 7);
  EXPECT_EQ(TaskProgress::get(fx.progress->verify_done), 10 * kChunk + 7);
  EXPECT_EQ(TaskProgress::get(fx.progress->chunks_done), 11u);
}

TEST(DownloadPipeline, APreparationErrorEndsTheRunBeforeAnyDownload) {
  PipelineFixture fx;
  fs::create_directories(fx.folder() / "bin");
  fs::create_directories(fx.folder() / "data");
  fs::create_directories(fx.folder() / "empty");  // a folder where a file must go: that file fails
  auto r = fx.run(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::io);
  EXPECT_NE(r.error().details.find("empty"), std::string::npos) << r.error().details;
  // The phase moves to downloading only after preparation has succeeded.
  EXPECT_NE(fx.progress->current_phase(), TaskPhase::downloading);
}

TEST(DownloadPipeline, CancelledBeforePreparationReturnsCancelled) {
  PipelineFixture fx;
  // Cancelled before the run, so the result does not depend on timing.
  fx.cancel.cancel();
  auto r = fx.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cancelled_error());
  // The phase is set before the cancel is noticed, and it goes no further.
  EXPECT_EQ(fx.progress->current_phase(), TaskPhase::verifying);
}

}  // namespace
