/*
 * Drives apply_chunk directly, with no HTTP involved, against staging files in a temporary folder.
 * A test makes a small build, sets how many placements each file still waits for, then passes in a
 * compressed body together with the places it belongs. The results are read from the files on
 * disk, the progress counters and the number of open handles. The waiting counts must be set
 * before the first call, because apply_chunk counts them down and checks a file as a whole once
 * nothing is left. A ChunkApplyState carries what is already done from one attempt at a chunk to
 * the next.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/install/apply_chunk.h"
#include "core/install/records.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using namespace tamberol::testing;

namespace {

constexpr uint64_t kChunk = 4096;

// A download job over a fixture build whose staging files live in a temporary folder; every file
// waits for the placements a test gives it.
struct ApplyFixture {
  // Declared before the job, so it is destroyed after it and outlives the targets and their
  // handles.
  TempDir dir;
  BuildFixture build;
  std::shared_ptr<DownloadJob> job = std::make_shared<DownloadJob>();

  explicit ApplyFixture(BuildFixture b) : build(std::move(b)) {
    job->manifest = build.manifest();
    job->progress = std::make_shared<TaskProgress>();
    // Targets are added in payload order because a placement names its file by index, which must
    // mean the same file in both lists.
    for (const auto& f : build.payload.files) job->targets.emplace_back(dir / f.path);
  }

  // The pending chunk for a digest with every placement of it in the build; each file's remaining
  // counter counts its placements of the given chunks.
  PendingChunk chunk(const Sha256& digest) {
    auto placements = std::make_shared<std::vector<Placement>>();
    // Repeats count: for a file laid out as shared, other, shared, the shared digest gives offsets
    // 0 and 8192 in that file, plus one placement for each use in other files.
    for (size_t i = 0; i < build.payload.files.size(); ++i) {
      for (const auto& c : build.payload.files[i].chunks) {
        if (c.sha256 == digest) placements->push_back({i, c.offset});
      }
    }
    // Any reference will do for the sizes, since an equal digest means equal content.
    const auto& ref = find(digest);
    return PendingChunk{placements, digest, ref.size, ref.csize};
  }
  const manifest::ChunkRef& find(const Sha256& digest) {
    for (const auto& f : build.payload.files) {
      for (const auto& c : f.chunks) {
        if (c.sha256 == digest) return c;
      }
    }
    // Throwing ends the test at once when it asks for a digest the build does not have, instead of
    // going on with made-up sizes.
    throw std::logic_error("no such chunk");
  }
  // Puts every file in the state of a fresh download. Repeated chunks count once per place, in
  // step with apply_chunk, which counts down per placement.
  void expect_remaining_from_chunks() {
    for (size_t i = 0; i < build.payload.files.size(); ++i) {
      job->targets[i].remaining = build.payload.files[i].chunks.size();
    }
  }
  std::string content(size_t file) { return read_text(job->targets[file].path); }
};

TEST(ApplyChunk, WritesOneDecompressedChunkToEveryPlacementAndChecksCompletedFiles) {
  const std::string shared = pattern(kChunk, 1);
  ApplyFixture fx(make_build({{"a.bin", shared + pattern(kChunk, 2) + shared},
                              {"dir/b.bin", shared, true}},
                             kChunk));
  fx.expect_remaining_from_chunks();
  const Sha256 s = fx.build.payload.files[1].chunks[0].sha256;
  const Sha256 other = fx.build.payload.files[0].chunks[1].sha256;
  // The fixture creates no folders, so the parent of dir/b.bin has to exist before its file can be
  // opened.
  fs::create_directories(fx.dir / "dir");

  ChunkApplyState state;
  ASSERT_TRUE(apply_chunk(*fx.job, fx.chunk(s), fx.build.compressed.at(s), state));
  // Two placements in a.bin and one in dir/b.bin make 3, so 3 * 4096 = 12288 bytes are counted
  // from a single body.
  EXPECT_EQ(TaskProgress::get(fx.job->progress->chunks_done), 3u);
  EXPECT_EQ(TaskProgress::get(fx.job->progress->bytes_done), 3 * kChunk);
  // a.bin started at 3 and lost two placements; dir/b.bin started at 1 and is complete.
  EXPECT_EQ(fx.job->targets[0].remaining, 1u);
  EXPECT_EQ(fx.job->targets[1].remaining, 0u);
  // The completed file was checked and closed; the other stays open for its last chunk.
  EXPECT_FALSE(fx.job->targets[1].handle);
  EXPECT_TRUE(fx.job->targets[0].handle);
  EXPECT_EQ(fs::status(fx.job->targets[1].path).permissions() & fs::perms::all, fs::perms(0755));
  // a.bin still lacks its middle chunk here, so the mode is already right before a file is
  // complete.
  EXPECT_EQ(fs::status(fx.job->targets[0].path).permissions() & fs::perms::all, fs::perms(0644));

  // A different chunk needs its own state; the first one describes placements of the shared chunk.
  ChunkApplyState state2;
  ASSERT_TRUE(apply_chunk(*fx.job, fx.chunk(other), fx.build.compressed.at(other), state2));
  EXPECT_EQ(fx.content(0), shared + pattern(kChunk, 2) + shared);
  EXPECT_EQ(fx.content(1), shared);
  EXPECT_EQ(fx.job->open_targets, 0u);
}

TEST(ApplyChunk, RefusesBadChunksBeforeWritingAnything) {
  const std::string plain = pattern(kChunk, 3);
  ApplyFixture fx(make_build({{"a.bin", plain}}, kChunk));
  fx.expect_remaining_from_chunks();
  const Sha256 digest = fx.build.payload.files[0].chunks[0].sha256;
  const std::string hex = to_hex(digest);
  // Buffers are reused between chunks: a larger one left by an earlier chunk must not let a chunk
  // decode past its own size.
  { *BufferPool::take(fx.job->buffers) = std::string(4 * kChunk, 'q'); }
  // The buffer went back to the pool at the end of the statement above, so one of 16384 bytes is
  // waiting to be reused.
  ASSERT_EQ(fx.job->buffers->free_count(), 1u);

  struct Case {
    const char* name;
    std::string body;
    std::string code;
    std::string details;  // expected prefix or whole text
  };
  // A frame that declares its size can be refused with the exact need, 4097 against 4096. Without
  // that declaration, only the overflow itself shows that the data does not fit.
  const Case cases[] = {
      {"one byte long, size declared", zstd_compress(plain + "x"), "chunk_corrupt",
       hex + ": Destination buffer is too small: 4097 bytes needed, 4096 given"},
      {"one byte long, size undeclared", zstd_compress(plain + "x", false), "chunk_corrupt",
       hex + ": Destination buffer is too small"},
      {"one byte short", zstd_compress(plain.substr(1)), "chunk_corrupt", hex + ": 4095 bytes, expected 4096"},
      {"one byte short, size undeclared", zstd_compress(plain.substr(1), false), "chunk_corrupt",
       hex + ": 4095 bytes, expected 4096"},
      {"not zstd", std::string(100, 'z'), "chunk_corrupt", hex + ": Unknown frame descriptor"},
      {"other bytes of the same size", zstd_compress(pattern(kChunk, 4)), "chunk_hash_mismatch",
       "expected " + hex + ", got " + to_hex(sha256_of(std::string_view(pattern(kChunk, 4))))},
  };
  // All cases share one job, which works because a refusal leaves the file uncreated and its
  // counter at 1.
  for (const auto& c : cases) {
    ChunkApplyState state;
    auto r = apply_chunk(*fx.job, fx.chunk(digest), c.body, state);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::integrity) << c.name;
    EXPECT_EQ(r.error().message, "Downloaded data failed verification.") << c.name;
    EXPECT_TRUE(r.error().retryable) << c.name;
    // Compares only as many characters as the case gives, since the message may go on after them.
    EXPECT_EQ(r.error().details.substr(0, c.details.size()), c.details) << c.name << ": " << r.error().details;
    EXPECT_FALSE(fs::exists(fx.job->targets[0].path)) << c.name;
  }
  EXPECT_EQ(TaskProgress::get(fx.job->progress->chunks_done), 0u);
  EXPECT_EQ(fx.job->targets[0].remaining, 1u);
}

TEST(ApplyChunk, RetryCountsEachPlacementOnceAndChecksTheFailedFileAgain) {
  const std::string first = pattern(kChunk, 5);
  const std::string second = pattern(kChunk, 6);
  ApplyFixture fx(make_build({{"a.bin", first + second}}, kChunk));
  const Sha256 digest = fx.build.payload.files[0].chunks[1].sha256;
  // The first chunk was found "present" earlier but has been damaged on disk since.
  std::string damaged = first;
  // One flipped bit keeps the length at 4096, so only the hash of the whole file can reveal the
  // damage.
  damaged[10] ^= 1;
  write_text(fx.job->targets[0].path, damaged + std::string(kChunk, '\0'));
  // Only the second chunk is outstanding; its single placement completes the file and sets off the
  // check.
  fx.job->targets[0].remaining = 1;

  // Shared by all attempts below, as it remembers the placements already counted and the files
  // whose check is still owed.
  ChunkApplyState state;
  auto r1 = apply_chunk(*fx.job, fx.chunk(digest), fx.build.compressed.at(digest), state);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().code, "file_hash_mismatch");
  EXPECT_EQ(r1.error().details.rfind("a.bin: expected ", 0), 0u) << r1.error().details;

  // The worker's second attempt at the same chunk: nothing counted twice, no wrap, and the bad file
  // is not passed as complete.
  auto r2 = apply_chunk(*fx.job, fx.chunk(digest), fx.build.compressed.at(digest), state);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code, "file_hash_mismatch");
  EXPECT_EQ(fx.job->targets[0].remaining, 0u);
  EXPECT_EQ(TaskProgress::get(fx.job->progress->chunks_done), 1u);
  EXPECT_EQ(TaskProgress::get(fx.job->progress->bytes_done), kChunk);

  // Once the damage is gone, the next attempt passes the check.
  write_text(fx.job->targets[0].path, first + second);
  EXPECT_TRUE(apply_chunk(*fx.job, fx.chunk(digest), fx.build.compressed.at(digest), state));
  // The file leaves the unverified list only when its check passes, and the counters stay as they
  // were.
  EXPECT_TRUE(state.unverified.empty());
  EXPECT_EQ(TaskProgress::get(fx.job->progress->chunks_done), 1u);
}

TEST(ApplyChunk, WrongLengthOfACompletedFileIsReported) {
  const std::string plain = pattern(kChunk, 7);
  ApplyFixture fx(make_build({{"a.bin", plain}}, kChunk));
  // Writing the chunk covers bytes 0 to 4095 and leaves the 4 extra ones, hence 4100 in the
  // message.
  write_text(fx.job->targets[0].path, plain + "tail");  // longer than the manifest says
  fx.job->targets[0].remaining = 1;
  const Sha256 digest = fx.build.payload.files[0].chunks[0].sha256;
  ChunkApplyState state;
  auto r = apply_chunk(*fx.job, fx.chunk(digest), fx.build.compressed.at(digest), state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "file_size_mismatch");
  EXPECT_EQ(r.error().details, "a.bin: 4100 bytes, expected 4096");
}

TEST(ApplyChunk, KeepsAtMostTheCapOfFilesOpen) {
  // One chunk shared by many files that each still wait for a second chunk.
  const std::string shared = pattern(kChunk, 8);
  std::vector<FixtureFile> files;
  // Each file gets its own 100-byte tail from a different seed, so no tail chunk is shared and
  // every file is completed by a separate call.
  for (int i = 0; i < 20; ++i) files.push_back({fmt::format("f{}", i), shared + pattern(100, 100 + i)});
  ApplyFixture fx(make_build(files, kChunk));
  fx.job->max_open_targets = 3;
  fx.expect_remaining_from_chunks();
  const Sha256 digest = fx.build.payload.files[0].chunks[0].sha256;
  ChunkApplyState state;
  // This one call writes to 20 files and completes none of them, so without the cap 20 handles
  // would stay open.
  ASSERT_TRUE(apply_chunk(*fx.job, fx.chunk(digest), fx.build.compressed.at(digest), state));
  EXPECT_EQ(fx.job->open_targets, 3u);
  size_t kept = 0;
  // Counts the handles themselves, to show that the open_targets counter agrees with them.
  for (auto& t : fx.job->targets) kept += t.handle ? 1 : 0;
  EXPECT_EQ(kept, 3u);
  for (size_t i = 0; i < files.size(); ++i) {
    const Sha256 tail = fx.build.payload.files[i].chunks[1].sha256;
    ChunkApplyState s;
    ASSERT_TRUE(apply_chunk(*fx.job, fx.chunk(tail), fx.build.compressed.at(tail), s));
    // Most of these files were closed after their first chunk; reopening one for its tail must
    // keep what was written before.
    EXPECT_EQ(fx.content(i), files[i].content);
  }
  EXPECT_EQ(fx.job->open_targets, 0u);
}

TEST(ApplyChunk, DoesNotWriteThroughASymbolicLinkInStaging) {
  const std::string plain = pattern(kChunk, 9);
  ApplyFixture fx(make_build({{"a.bin", plain}}, kChunk));
  fx.job->targets[0].remaining = 1;
  write_text(fx.dir / "outside", "untouched");
  // The link sits at the very path of the staging file, so a plain open for writing would follow
  // it and change the other file.
  fs::create_symlink(fx.dir / "outside", fx.job->targets[0].path);
  const Sha256 digest = fx.build.payload.files[0].chunks[0].sha256;
  ChunkApplyState state;
  auto r = apply_chunk(*fx.job, fx.chunk(digest), fx.build.compressed.at(digest), state);
  ASSERT_FALSE(r);
  // The refusal comes from opening the file, so it is an io error and not an integrity one: the
  // chunk itself is good.
  EXPECT_EQ(r.error().kind, ErrorKind::io);
  EXPECT_EQ(read_text(fx.dir / "outside"), "untouched");
}

}  // namespace
