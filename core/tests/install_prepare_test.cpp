/*
 * Drives prepare_file over real files in a temporary staging folder and checks what it reports as
 * missing, what it leaves in the file and how far the counters move. A chunk can come from the
 * staging file itself, from a copy of a whole file with the same digest, or from single chunks
 * offered by a ReuseIndex; what none of them supplies is reported as missing. The tests prepare
 * those sources by hand or through build_reuse_index, which has a test of its own, and then run
 * one file at a time.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/install/prepare_file.h"
#include "core/log/log.h"
#include "core/install/reuse_index.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using namespace tamberol::testing;

namespace {

constexpr uint64_t kChunk = 1024;

// Holds the counters as plain numbers, because the TaskProgress they come from ends with the run.
struct Prepared {
  Result<PreparedFile> result;
  uint64_t verify_done, bytes_done, chunks_done;
};

struct PrepareFixture {
  TempDir dir;
  // With a single slot, one permit that is not returned shows at once as zero available, and would
  // block a second run in the same test.
  runtime::Semaphore slots{1};

  PrepareFixture() { fs::create_directories(dir / "staging"); }

  // Each run starts with fresh counters, so expected values count that call alone even when a test
  // runs several files.
  Prepared run(const BuildFixture& build, uint64_t index, const ReuseIndex& reuse,
               const runtime::CancelToken& cancel = {}) {
    TaskProgress progress;
    auto manifest = build.manifest();
    auto permit = slots.acquire(1);
    auto r = prepare_file(target(build, index), index, *manifest, reuse, progress, cancel, std::move(*permit));
    EXPECT_EQ(slots.available(), 1u);  // the permit is given back however it ends
    return {std::move(r), TaskProgress::get(progress.verify_done), TaskProgress::get(progress.bytes_done),
            TaskProgress::get(progress.chunks_done)};
  }
  fs::path target(const BuildFixture& build, uint64_t index) const {
    return dir / "staging" / build.payload.files[index].path;
  }
};

// The missing list to expect when nothing could be reused: every index, in ascending order.
std::vector<uint64_t> all_chunks(const manifest::FileEntry& f) {
  std::vector<uint64_t> v;
  for (uint64_t i = 0; i < f.chunks.size(); ++i) v.push_back(i);
  return v;
}

TEST(PrepareFile, EmptyFileIsCreatedOrTruncatedAndChangesNoCounter) {
  PrepareFixture fx;
  const auto build = make_build({{"empty.txt", ""}}, kChunk);
  // The old content must go although the file has no chunk to check.
  write_text(fx.target(build, 0), "left over");
  auto p = fx.run(build, 0, {});
  ASSERT_TRUE(p.result);
  EXPECT_TRUE(p.result->missing.empty());
  EXPECT_EQ(fs::file_size(fx.target(build, 0)), 0u);
  EXPECT_EQ(p.verify_done + p.bytes_done + p.chunks_done, 0u);
}

TEST(PrepareFile, UnchangedFileIsCopiedWholeThenReadBack) {
  PrepareFixture fx;
  const auto build = make_build({{"bin/game", pattern(3 * kChunk + 5, 1), true}}, kChunk);
  build.write_to(fx.dir / "builds" / "old");
  fs::create_directories(fx.target(build, 0).parent_path());
  // The old build is offered with whole files allowed, so its copy can be found by the digest of
  // the full content.
  const auto index = build_reuse_index({{fx.dir / "builds" / "old", build.payload, true}});
  auto p = fx.run(build, 0, index);
  ASSERT_TRUE(p.result) << error_text(p.result.error());
  EXPECT_TRUE(p.result->missing.empty());
  // The copy is read back and each byte counted once: 3077 bytes in three full chunks and one of 5
  // bytes.
  EXPECT_EQ(p.verify_done, 3 * kChunk + 5);
  EXPECT_EQ(p.bytes_done, 3 * kChunk + 5);
  EXPECT_EQ(p.chunks_done, 4u);
  EXPECT_EQ(read_text(fx.target(build, 0)), pattern(3 * kChunk + 5, 1));
  EXPECT_EQ(fs::status(fx.target(build, 0)).permissions() & fs::perms::all, fs::perms(0755));
}

TEST(PrepareFile, ResumedFileKeepsItsGoodHalfAndIsNeverReplacedByAWholeCopy) {
  PrepareFixture fx;
  const std::string content = pattern(4 * kChunk, 2);
  const auto build = make_build({{"data.pak", content}}, kChunk);
  build.write_to(fx.dir / "builds" / "old");
  // Whole-file source only: chunks cannot be copied, so what is not in staging stays missing.
  ReuseIndex index;
  index.files[build.payload.files[0].sha256] = {fx.dir / "builds" / "old" / "data.pak", content.size()};
  // Already full length, with chunks 0 and 1 good and 2 and 3 zeroed, as a download that stopped
  // halfway might leave it.
  write_text(fx.target(build, 0), content.substr(0, 2 * kChunk) + std::string(2 * kChunk, '\0'));

  auto p = fx.run(build, 0, index);
  ASSERT_TRUE(p.result);
  // A whole copy would have left nothing missing. Copying over a file that exists could throw away
  // chunks that were already fetched.
  EXPECT_EQ(p.result->missing, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(p.verify_done, 4 * kChunk);  // every range was read back
  // Only chunks that matched count as done, so this is half of what was read.
  EXPECT_EQ(p.bytes_done, 2 * kChunk);
  EXPECT_EQ(p.chunks_done, 2u);
  // The bad half stays as it was; preparation does not fill in what it reports as missing.
  EXPECT_EQ(read_text(fx.target(build, 0)).substr(2 * kChunk), std::string(2 * kChunk, '\0'));
}

TEST(PrepareFile, StagingFileIsSizedToTheManifestAndOnlyItsOldRangeIsRead) {
  PrepareFixture fx;
  const std::string content = pattern(3 * kChunk, 3);
  // File b is one byte longer than three chunks, so it has a fourth chunk of a single byte.
  const auto build = make_build({{"a", content}, {"b", content + "x"}}, kChunk);
  write_text(fx.target(build, 0), content + "trailing junk");  // longer: cut
  // The old length of 1034 covers chunk 0 and just 10 bytes of chunk 1. A chunk that is not wholly
  // inside the old length is missing without being read.
  write_text(fx.target(build, 1), content.substr(0, kChunk + 10));  // shorter: extended with zeros

  auto longer = fx.run(build, 0, {});
  ASSERT_TRUE(longer.result) << error_text(longer.result.error());
  EXPECT_TRUE(longer.result->missing.empty());
  // The extra bytes had to be cut, or the file would fail although all its chunks are right.
  EXPECT_EQ(read_text(fx.target(build, 0)), content);

  auto shorter = fx.run(build, 1, {});
  ASSERT_TRUE(shorter.result);
  EXPECT_EQ(shorter.result->missing, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(shorter.verify_done, kChunk);  // chunks beyond the old length are not read
  EXPECT_EQ(fs::file_size(fx.target(build, 1)), content.size() + 1);
}

TEST(PrepareFile, ChunksAreCopiedFromSourcesOnlyWhenTheirBytesMatch) {
  PrepareFixture fx;
  // Each string is exactly one chunk, so a, b and c are chunks 0, 1 and 2 of the new file.
  const std::string a = pattern(kChunk, 4), b = pattern(kChunk, 5), c = pattern(kChunk, 6);
  const auto build = make_build({{"new.bin", a + b + c}}, kChunk);
  const auto sha = [&](const std::string& s) { return sha256_of(std::string_view(s)); };
  // a: first source damaged, second good. b: three offers, only the first two are tried (both bad).
  // c: in the staging file already, but damaged, then copied: counted twice in verify_done.
  write_text(fx.dir / "src1", std::string(kChunk, 'x') + std::string(kChunk, 'y'));
  write_text(fx.dir / "src2", a + std::string(kChunk, 'y'));
  write_text(fx.dir / "src3", b + c);
  ReuseIndex index;
  auto p1 = std::make_shared<const fs::path>(fx.dir / "src1");
  auto p2 = std::make_shared<const fs::path>(fx.dir / "src2");
  auto p3 = std::make_shared<const fs::path>(fx.dir / "src3");
  // Offers are tried in list order, each a path and an offset. At offset 0 src1 holds only x, so
  // the copy must be checked and then taken from src2.
  index.chunks[sha(a)] = {{p1, 0}, {p2, 0}};
  index.chunks[sha(b)] = {{p1, kChunk}, {p2, kChunk}};  // src3 would have it: a third offer is dropped
  index.chunks[sha(c)] = {{p3, kChunk}};
  write_text(fx.target(build, 0), std::string(2 * kChunk, '\0') + std::string(kChunk, 'q'));

  auto p = fx.run(build, 0, index);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.result->missing, (std::vector<uint64_t>{1}));
  // Gives 5120 bytes. The failed offers for a and b add nothing, as only copies that match are
  // counted.
  EXPECT_EQ(p.verify_done, 3 * kChunk /* read back */ + 2 * kChunk /* a and c copied */);
  EXPECT_EQ(p.chunks_done, 2u);
  const std::string got = read_text(fx.target(build, 0));
  // Chunks on both sides of the missing one are in place, so one gap does not stop the rest of the
  // file.
  EXPECT_EQ(got.substr(0, kChunk), a);
  EXPECT_EQ(got.substr(2 * kChunk), c);
}

TEST(ReuseIndex, KeepsTheFirstWholeFileAndTwoChunkOffersAndSkipsEmptyFiles) {
  const std::string shared = pattern(kChunk, 7);
  const auto one = make_build({{"x", shared}, {"e", ""}}, kChunk);
  const auto two = make_build({{"y", shared}}, kChunk);
  const auto three = make_build({{"z", shared}}, kChunk);
  // These paths do not exist on disk: the index is built from the payloads alone. Source order
  // matters, since it decides which offers are kept.
  const auto index = build_reuse_index({{"/paused", one.payload, false}, {"/b2", two.payload, true},
                                        {"/b3", three.payload, true}});
  const auto digest = sha256_of(std::string_view(shared));
  ASSERT_TRUE(index.files.contains(digest));
  EXPECT_EQ(index.files.at(digest).path, fs::path("/b2/y"));  // a paused download gives no whole files
  // The same chunk is in all three builds; the offer from /b3 comes third and is dropped.
  ASSERT_EQ(index.chunks.at(digest).size(), 2u);
  EXPECT_EQ(*index.chunks.at(digest)[0].path, fs::path("/paused/x"));
  EXPECT_EQ(*index.chunks.at(digest)[1].path, fs::path("/b2/y"));
  EXPECT_FALSE(index.files.contains(sha256_of(std::string_view(""))));
}

TEST(PrepareFile, WholeCopyIsSkippedOnSizeMismatchAndAFailedCopyCountsAsEmpty) {
  PrepareFixture fx;
  const std::string content = pattern(2 * kChunk, 8);
  const auto build = make_build({{"f", content}}, kChunk);
  ReuseIndex index;
  write_text(fx.dir / "same-digest-other-size", content);
  // The digest matches and the content on disk is right, but the size in the index is one byte
  // more than the manifest's, which is enough to turn the copy down.
  index.files[build.payload.files[0].sha256] = {fx.dir / "same-digest-other-size", content.size() + 1};
  auto p = fx.run(build, 0, index);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.result->missing, all_chunks(build.payload.files[0]));

  LogCapture logs;
  tamberol::core::log::set_level("tamberol_core::install", spdlog::level::debug);
  // The first run left a file of full size here. A file that exists is treated as resumed and gets
  // no whole copy, so it must go before the failing copy can be tried.
  fs::remove(fx.target(build, 0));
  index.files[build.payload.files[0].sha256] = {fx.dir / "gone", content.size()};
  auto q = fx.run(build, 0, index);
  ASSERT_TRUE(q.result);
  EXPECT_EQ(q.result->missing, all_chunks(build.payload.files[0]));
  // A failed copy leaves no old content, so there is nothing to read back.
  EXPECT_EQ(q.verify_done, 0u);
  bool logged = false;
  for (const auto& l : logs.lines_of("tamberol_core::install")) {
    // Only the start of the line is compared, as the reason after it comes from the system.
    logged |= l.rfind("DEBUG whole-file copy " + (fx.dir / "gone").string() + " failed: ", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

TEST(PrepareFile, StopsAtTheNextChunkWhenCancelled) {
  PrepareFixture fx;
  const auto build = make_build({{"f", pattern(4 * kChunk, 9)}}, kChunk);
  runtime::CancelToken cancel;
  // Set before the run, so the stop comes at the first check rather than at a moment that depends
  // on timing.
  cancel.cancel();
  auto p = fx.run(build, 0, {}, cancel);
  ASSERT_FALSE(p.result);
  EXPECT_EQ(p.result.error(), cancelled_error());
}

TEST(PrepareFile, AllChunksRightButWholeDigestWrongIsAMismatch) {
  PrepareFixture fx;
  auto build = make_build({{"f", pattern(2 * kChunk, 10)}}, kChunk);
  // Puts the right bytes straight into staging, so every chunk passes without a copy.
  build.write_to(fx.dir / "staging");
  // Changed after the files were written, and only in the whole-file digest. The chunk digests
  // still match, so nothing but the final check over the full content can fail.
  build.payload.files[0].sha256[0] ^= 0xff;
  auto p = fx.run(build, 0, {});
  ASSERT_FALSE(p.result);
  EXPECT_EQ(p.result.error().code, "file_hash_mismatch");
  EXPECT_EQ(p.result.error().details.rfind("f: expected " + to_hex(build.payload.files[0].sha256) + ", got ", 0),
            0u);
}

TEST(PrepareFile, RefusesASymbolicLinkAsItsTarget) {
  PrepareFixture fx;
  const auto build = make_build({{"f", pattern(kChunk, 11)}}, kChunk);
  write_text(fx.dir / "elsewhere", "keep");
  fs::create_directories(fx.dir / "staging");
  // If the link were followed, the 4-byte file outside staging would be resized to a full chunk
  // and its content lost.
  fs::create_symlink(fx.dir / "elsewhere", fx.target(build, 0));
  auto p = fx.run(build, 0, {});
  ASSERT_FALSE(p.result);
  EXPECT_EQ(p.result.error().kind, ErrorKind::io);
  EXPECT_EQ(read_text(fx.dir / "elsewhere"), "keep");
}

}  // namespace
