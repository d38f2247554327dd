/*
 * Checks how many bytes of a paused download are reported as already in place. A marker in the
 * staging folder carries such a figure, but files written after it make it too low, so the bytes
 * are then counted from the chunks themselves. The tests go from the parts to the whole: counting
 * chunks, comparing file times with the marker's, keeping a figure in PausedFigures for one exact
 * marker, and finally settle_paused_figures, which does all this over the staging folders of an
 * engine. They work on real files with modification times set by hand, so the writes have to be
 * finished before the times are set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fsutil/files.h"
#include "core/install/paused_figures.h"
#include "core/install/prepare_file.h"
#include "core/install/staged_count.h"
#include "core/platform/file.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::make_build;
using testing::pattern;
using testing::TempDir;
using testing::write_text;

// Build contents are whole multiples of this size, so an expected figure can be written as a
// number of chunks.
constexpr uint64_t kChunk = 1024;

// Writes `bytes` at the start of the file, then gives it `length` bytes: the rest is a hole where the file
// system keeps holes.
void stage(const fs::path& path, std::string_view bytes, uint64_t length) {
  // Manifest paths can contain folders, as data/game.pak does, and these must exist before the
  // file is opened. A failed ASSERT in here returns from this helper only; the calling test
  // carries on.
  fs::create_directories(path.parent_path());
  auto file = platform::File::open(path, platform::OpenOptions::write_truncate());
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_all_at(*file, std::span<const char>(bytes.data(), bytes.size()), 0));
  ASSERT_TRUE(file->set_len(length));
}

// The total is fixed at four chunks, 4096 bytes, which is the ceiling the PausedFigures test runs
// into with 9999. The default updated_at lets two markers differ only in what a test changes on
// purpose.
StagingInfo marker_for(const std::string& version, uint64_t seq, const Sha256& manifest, uint64_t bytes_done,
                       int64_t updated_at = 1000) {
  StagingInfo info;
  info.channel = "live";
  info.version = version;
  info.seq = seq;
  info.manifest_sha256 = manifest;
  info.bytes_done = bytes_done;
  info.bytes_total = 4 * kChunk;
  info.updated_at = updated_at;
  return info;
}

TEST(StagedCount, CountsExactlyTheChunksAResumeKeeps) {
  // Zero chunks past the first block of the file system (a hole is a whole number of blocks).
  const std::string with_zeros = pattern(4 * kChunk, 6) + std::string(8 * kChunk, '\0') + pattern(kChunk, 7);
  // The order matters: at(i), content(i) and expected[i] below all use the position in this list,
  // so 6 is the missing file and 7 the empty one.
  const auto build = make_build({{"whole", pattern(4 * kChunk, 1)},
                                 {"half", pattern(4 * kChunk, 2)},
                                 {"damaged", pattern(4 * kChunk, 3)},
                                 {"short", pattern(4 * kChunk, 4)},
                                 {"long", pattern(4 * kChunk, 5)},
                                 {"zeros", with_zeros},
                                 {"sub/missing", pattern(2 * kChunk, 8)},
                                 {"empty", ""}},
                                kChunk);
  const auto& files = build.payload.files;
  // Puts a file's full content together again from its chunks, looked up by hash, so the staged
  // bytes match the manifest wherever a case does not spoil them.
  auto content = [&](size_t i) {
    std::string out;
    for (const auto& c : files[i].chunks) out += build.plain.at(c.sha256);
    return out;
  };
  TempDir tmp;
  auto at = [&](size_t i) { return join_manifest_path(tmp.path(), files[i].path); };
  stage(at(0), content(0), 4 * kChunk);
  // Two chunks are real and the other two are a hole that reads as zeros. The length alone is
  // right, so a count that trusted file sizes would give four chunks here instead of two.
  stage(at(1), content(1).substr(0, 2 * kChunk), 4 * kChunk);
  // The ten bytes replaced start at offset 1024, inside the second chunk. The chunks after it
  // still count, which gives three: counting must not stop at the first mismatch.
  std::string damaged = content(2);
  damaged.replace(kChunk, 10, "xxxxxxxxxx");
  stage(at(2), damaged, 4 * kChunk);
  // 2500 is two chunks of 1024 and 452 bytes more; the incomplete third chunk adds nothing, not
  // even its 452 bytes.
  stage(at(3), content(3).substr(0, 2500), 2500);  // ends inside the third chunk
  // The five bytes past the file's proper end are left out of the figure, which stays at four
  // chunks.
  stage(at(4), content(4) + "extra", 4 * kChunk + 5);
  // The full content is 4 + 8 + 1 = 13 chunks. The hole reads as zeros and so matches the eight
  // zero chunks, giving 12 although only four chunks were written.
  stage(at(5), content(5).substr(0, 4 * kChunk), 12 * kChunk);  // the zero chunks are a hole, the last is missing
  // Only the folder is made. A file that is not there counts as 0 and is no error.
  fs::create_directories(tmp / "sub");
  // The manifest says this file is empty, so it has no chunks that the nine leftover bytes could
  // match.
  stage(at(7), "left over", 9);
  const uint64_t expected[] = {4 * kChunk, 2 * kChunk, 3 * kChunk, 2 * kChunk, 4 * kChunk, 12 * kChunk, 0, 0};

  runtime::BlockingPool pool(2, 8);
  auto total = count_staged_bytes(tmp.path(), build.payload, pool, 2, {});
  ASSERT_TRUE(total) << error_text(total.error());
  // The expected figures add up in chunks: 4 + 2 + 3 + 2 + 4 + 12 + 0 + 0 = 27.
  EXPECT_EQ(*total, 27 * kChunk);

  // File by file, the count agrees with what preparing the file for a resume keeps.
  auto manifest = build.manifest();
  runtime::Semaphore slots(1);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    // Counted before prepare_file gets the file, because preparing it for a resume may change what
    // is on disk.
    auto counted = count_held_bytes(at(i), files[i], {});
    ASSERT_TRUE(counted) << error_text(counted.error());
    EXPECT_EQ(*counted, expected[i]);
    TaskProgress progress;
    auto prepared = prepare_file(at(i), i, *manifest, {}, progress, {}, std::move(*slots.acquire(1)));
    ASSERT_TRUE(prepared) << error_text(prepared.error());
    EXPECT_EQ(TaskProgress::get(progress.bytes_done), *counted);
  }

  // The token is cancelled before the count starts. The result must be an error of its own kind,
  // not a partial total that could pass for a real figure.
  runtime::CancelToken cancelled;
  cancelled.cancel();
  auto stopped = count_staged_bytes(tmp.path(), build.payload, pool, 2, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
}

TEST(MarkerBehindFiles, OnlyAStagedFileChangedAfterTheMarkerCounts) {
  // An hour back, so the files the test has just written would all be newer than the marker. Each
  // case therefore sets the times itself, one second to either side of this moment.
  const auto marked = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const struct {
    const char* name;
    const char* newer;  // the file given a time after the marker's, if any
    bool marker = true;
    bool behind;
  } cases[] = {
      {"a file written after the marker", "data/a.pak", true, true},
      {"every file older", nullptr, true, false},
      {"only the stored manifest is newer", ".tamberol/manifest.json", true, false},
      {"only the target of a link is newer", "link", true, false},
      {"no marker", "data/a.pak", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    TempDir outside;
    write_text(tmp / "data/a.pak", "a");
    write_text(tmp / "top.txt", "t");
    write_text(tmp / ".tamberol/manifest.json", "{}");
    write_text(outside / "target", "x");
    fs::create_symlink(outside / "target", tmp / "link");
    if (c.marker) write_text(tmp / ".tamberol/staging.json", "{}");
    // Brings the files back behind the marker after the writes above. The data folder and the link
    // itself keep their fresh times, so the cases that expect false also show that neither of
    // those counts. The existence check is for the case without a marker.
    for (const char* p : {"data/a.pak", "top.txt", ".tamberol/manifest.json", ".tamberol/staging.json"}) {
      if (fs::exists(tmp / p)) fs::last_write_time(tmp / p, marked - std::chrono::seconds(1));
    }
    fs::last_write_time(outside / "target", marked - std::chrono::seconds(1));
    if (c.marker) fs::last_write_time(tmp / ".tamberol/staging.json", marked);
    // last_write_time follows links, so for the link case this changes the file outside the
    // folder.
    if (c.newer) fs::last_write_time(tmp / c.newer, marked + std::chrono::seconds(1));  // a link's target
    EXPECT_EQ(marker_behind_files(tmp.path()), c.behind);
  }
  // A write in the same tick of the clock as the marker's is not told apart from one before it.
  TempDir tmp;
  write_text(tmp / "a.pak", "a");
  write_text(tmp / ".tamberol/staging.json", "{}");
  fs::last_write_time(tmp / "a.pak", marked);
  fs::last_write_time(tmp / ".tamberol/staging.json", marked);
  // Equal times give false, so a file has to be strictly newer than the marker to count.
  EXPECT_FALSE(marker_behind_files(tmp.path()));
}

TEST(PausedFigures, AFigureStandsOnlyForTheMarkerItWasKeptFor) {
  TempDir tmp;
  const fs::path folder = tmp / "1.0.0_1";
  Sha256 manifest{};
  manifest.fill(0x11);
  const StagingInfo on_disk = marker_for("1.0.0", 1, manifest, 100);
  ASSERT_TRUE(write_staging_marker(folder, on_disk));
  PausedFigures figures;
  // With no figure kept, read falls back to the 100 in the marker, and known says there is nothing
  // better.
  EXPECT_EQ(figures.read(folder)->bytes_done, 100u);
  EXPECT_FALSE(figures.known(folder, on_disk));

  figures.keep_run_figure(folder, on_disk, 3000);
  EXPECT_EQ(figures.read(folder)->bytes_done, 3000u);
  EXPECT_TRUE(figures.known(folder, on_disk));
  // The marker's bytes_total is 4096, so 9999 is cut down to that.
  figures.keep_run_figure(folder, on_disk, 9999);  // never more than the build
  EXPECT_EQ(figures.read(folder)->bytes_done, 4 * kChunk);
  EXPECT_FALSE(figures.read(tmp / "1.0.0_2"));  // no marker, no paused download

  // Once the marker on disk is another one, its own figure is shown.
  StagingInfo rewritten = on_disk;
  // The kept figure belongs to a marker with updated_at 1000. A later marker no longer matches it,
  // so its own 200 is shown and not the kept 4096.
  rewritten.updated_at = 2000;
  rewritten.bytes_done = 200;
  EXPECT_EQ(figures.shown(folder, rewritten).bytes_done, 200u);
  StagingInfo other_build = on_disk;
  // Same folder, version, seq and time, but another manifest: the kept bytes belong to a different
  // build, so the marker's 100 is shown.
  other_build.manifest_sha256.fill(0x22);
  EXPECT_EQ(figures.shown(folder, other_build).bytes_done, 100u);
  EXPECT_EQ(figures.shown(tmp / "2.0.0_1", on_disk).bytes_done, 100u);

  // A run that wrote its marker leaves nothing to stand in for it.
  figures.keep_run_figure(folder, on_disk, std::nullopt);
  EXPECT_EQ(figures.read(folder)->bytes_done, 100u);
}

// A count takes time, and a run may start or end for the same folder meanwhile. The turn taken
// beforehand lets keep_count notice this and refuse the outdated result.
TEST(PausedFigures, ACountIsVoidWhenSomethingChangedForTheFolderWhileItRan) {
  const fs::path folder = "/data/staging/1.0.0_1";
  Sha256 manifest{};
  const StagingInfo on_disk = marker_for("1.0.0", 1, manifest, 0);
  const struct {
    const char* name;
    void (*meanwhile)(PausedFigures&, const fs::path&, const StagingInfo&);
    bool kept;
    uint64_t shown;
  } cases[] = {
      {"nothing", [](PausedFigures&, const fs::path&, const StagingInfo&) {}, true, 42},
      {"a run began", [](PausedFigures& f, const fs::path& p, const StagingInfo&) { f.begin_run(p); }, false, 1},
      {"a run kept its figure",
       [](PausedFigures& f, const fs::path& p, const StagingInfo& m) { f.keep_run_figure(p, m, 5); }, false, 5},
      {"another folder's run began",
       [](PausedFigures& f, const fs::path&, const StagingInfo&) { f.begin_run("/data/staging/2.0.0_2"); }, true, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PausedFigures figures;
    // The earlier figure is 1 while the marker says 0, so the cases can tell a refused count that
    // leaves the earlier figure alone from one that drops it.
    figures.keep_run_figure(folder, on_disk, 1);  // an earlier figure
    // The turn has to be taken before the change in between; one taken afterwards would already
    // include that change, and the count of 42 would be accepted.
    const auto turn = figures.turn(folder);
    c.meanwhile(figures, folder, on_disk);
    EXPECT_EQ(figures.keep_count(folder, turn, on_disk, 42), c.kept);
    EXPECT_EQ(figures.shown(folder, on_disk).bytes_done, c.shown);
  }
}

// Runs settling against a real engine on a temporary data folder. root is declared before engine,
// so the engine member is released before the folder is deleted.
class SettlePausedFigures : public ::testing::Test {
 protected:
  TempDir root;
  testing::TestSigningKey key = testing::TestSigningKey::generate();
  std::shared_ptr<Engine> engine;
  const fs::file_time_type marked = fs::file_time_type::clock::now() - std::chrono::hours(1);

  void SetUp() override {
    EngineSetup setup;
    setup.dirs = DataDirs::from_root(root.path());
    ASSERT_TRUE(create_data_dirs(setup.dirs));
    setup.state_path = setup.dirs.state_file();
    // Only this key is trusted, so a manifest that pause signs with another one does not verify.
    setup.trusted_keys = {key.trusted()};
    setup.cdn_base = "https://cdn.tamberol.localhost";
    setup.blocking_pool = std::make_shared<runtime::BlockingPool>(2, 8);
    auto made = make_engine(std::move(setup));
    ASSERT_TRUE(made) << error_text(made.error());
    engine = std::move(*made);
  }

  // A paused download of four chunks with the first two in place and a marker saying `bytes_done`, its
  // files written after the marker or before it.
  fs::path pause(const std::string& name, uint64_t bytes_done, bool files_newer,
                 const testing::TestSigningKey& signer, std::optional<Sha256> marker_names = std::nullopt) {
    const fs::path folder = engine->dirs.staging / name;
    const auto build = make_build({{"data/game.pak", pattern(4 * kChunk, 9)}}, kChunk);
    std::string content;
    for (const auto& c : build.payload.files[0].chunks) content += build.plain.at(c.sha256);
    // The first two chunks are real and the rest is a hole, so a count of this folder gives 2048
    // whatever figure the marker holds.
    stage(folder / "data/game.pak", content.substr(0, 2 * kChunk), 4 * kChunk);
    const std::string manifest = build.signed_bytes(signer);
    write_text(folder / ".tamberol/manifest.json", manifest);
    EXPECT_TRUE(write_staging_marker(
        folder, marker_for("1.0.0", 1, marker_names.value_or(sha256_of(std::string_view(manifest))), bytes_done)));
    // The times are set last because the writes above would refresh them. The stored manifest
    // stays newer than the marker in every folder, which must not make a folder look behind.
    fs::last_write_time(staging_marker_path(folder), marked);
    fs::last_write_time(folder / "data/game.pak", marked + std::chrono::seconds(files_newer ? 1 : -1));
    return folder;
  }
};

// Of the four folders only the first is counted: its marker is older than its files, its manifest
// is signed by the trusted key, and the marker names that manifest. Each of the others fails one
// of these conditions and keeps its marker's figure.
TEST_F(SettlePausedFigures, CountsTheFoldersWhoseMarkersAreBehindTheirFilesOnce) {
  const fs::path behind = pause("1.0.0_1", 0, true, key);
  const fs::path current = pause("1.1.0_2", 100, false, key);
  const fs::path untrusted = pause("1.2.0_3", 0, true, testing::TestSigningKey::generate());
  Sha256 other{};
  other.fill(0x33);
  const fs::path other_manifest = pause("1.3.0_4", 0, true, key, other);

  testing::LogCapture logs;
  EXPECT_TRUE(settle_paused_figures(*engine, {}));
  const PausedFigures& figures = *engine->paused_figures;
  EXPECT_EQ(figures.read(behind)->bytes_done, 2 * kChunk);
  EXPECT_EQ(figures.read(current)->bytes_done, 100u);
  EXPECT_EQ(figures.read(untrusted)->bytes_done, 0u);
  EXPECT_EQ(figures.read(other_manifest)->bytes_done, 0u);
  EXPECT_EQ(read_staging_marker(behind)->bytes_done, 0u);  // it only reads
  // A single line is logged, although four folders were looked at.
  ASSERT_EQ(logs.lines_of("tamberol_core::install").size(), 1u);

  // What is known is not counted again.
  EXPECT_FALSE(settle_paused_figures(*engine, {}));
  // The first folder's marker is still older than its files, since settling did not rewrite it.
  // The figure kept in memory is what spares the second count, and the folders that could not be
  // counted add no line either.
  EXPECT_EQ(logs.lines_of("tamberol_core::install").size(), 1u);
}

}  // namespace
}  // namespace tamberol::core
