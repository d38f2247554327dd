/*
 * Runs download_chunks as a whole against a local test service: a release is signed and published,
 * its manifest verified, the staging targets laid out and the chunks fetched into them. Outcomes
 * are judged by the files on disk, the requests the service logged and the progress counters.
 * Back-off waits go through replaceable sleepers, so retries cost no time and two workers can be
 * brought into a fixed order. The service keeps its faults and request log between runs of one
 * fixture, so a test sets or clears them before the run it measures.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/progress.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/http/client.h"
#include "core/install/download_chunks.h"
#include "core/install/reuse_index.h"
#include "core/manifest/verify.h"
#include "core/platform/target.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/sleep.h"
#include "core/tests/support/await.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using namespace tamberol::testing;

namespace {

// Used both for publishing and for sizing the generated contents, so that those span several
// chunks whatever its value.
constexpr uint64_t kChunk = 16 * 1024;

// Back-off waits that end at once (unless cancelled), recording what was asked.
class InstantSleeper final : public runtime::Sleeper {
 public:
  // Several workers may call this at once, hence the lock. True means the wait ran its full
  // course, false that a stop was requested, which is how a retrying worker learns of a
  // cancellation.
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(d);
    return !stop.stop_requested();
  }
  // Returns a copy taken under the lock, so the caller can read it while workers go on adding
  // waits.
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

// A few hundred files: the sample game plus generated ones, with empty files and repeated contents so
// that chunks are shared within and across files.
std::vector<GameFile> many_files(uint64_t variant) {
  auto files = sample_game(variant, kChunk);
  for (int i = 0; i < 300; ++i) {
    std::string content;
    // Gives 30 empty files, which have no chunks to fetch and yet must exist with the right mode
    // at the end.
    if (i % 10 == 0) {
      content = "";
    } else if (i % 7 == 0) {
      // 32773 bytes: two full chunks and a last one of 5 bytes, so short final chunks are shared
      // between files too.
      content = pseudo_random_bytes(7000 + i % 3, 2 * kChunk + 5);  // three contents, many copies
    } else {
      // The seed depends on the variant only where i % 50 is 1, that is for files 1, 51, 101, 151,
      // 201 and 251. File 1 has seed 1 in variant 0 and 1001 in variant 1. Its length stays 1097
      // either way, so an update changes the content of these files without changing their size.
      content = pseudo_random_bytes(i + 1000 * (i % 50 == 1 ? variant : 0), 100 + (i * 997) % (3 * kChunk));
    }
    files.push_back({"gen/" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".dat", content, i % 37 == 0});
  }
  return files;
}

// The publisher's own totals next to the verified manifest, which lets tests compare progress with
// figures the download did not compute.
struct Published {
  tamberol::devtools::PublishResult result;
  std::shared_ptr<const manifest::VerifiedManifest> manifest;
};

struct DownloadFixture {
  DevService svc;
  TempDir work;
  tamberol::devtools::SigningKey key = make_test_key();
  std::vector<trust::TrustedKey> keys;
  DataDirs dirs;
  http::Client client;
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(12, 256);
  std::shared_ptr<InstantSleeper> sleeper = std::make_shared<InstantSleeper>();

  // Checks use EXPECT here because the ASSERT macros return from the function, which a constructor
  // does not allow.
  DownloadFixture() : dirs(DataDirs::from_root(work / "root")) {
    EXPECT_TRUE(create_data_dirs(dirs));
    trust::TrustedKey k;
    k.key_id = key.key_id;
    std::copy(key.public_key.begin(), key.public_key.end(), k.public_key.begin());
    keys.push_back(k);
    // The service's certificate authority is passed as an extra one so that the client accepts its
    // TLS certificate.
    auto c = http::build_download_client("TamberolLauncher/test (linux-x86_64)", true, {.extra_ca_file = svc.ca_file()});
    EXPECT_TRUE(c) << (c ? "" : error_text(c.error()));
    // A failed result holds no client to copy, so the member keeps its default and the failure is
    // already recorded.
    if (c) client = *c;
  }

  // Publishes into the service's tree and then verifies the manifest against its digest and the
  // fixture's key, so downloads start from a VerifiedManifest obtained the regular way.
  Published publish(const std::string& version, uint64_t seq, std::vector<GameFile> files) {
    TestRelease release;
    release.version = version;
    release.seq = seq;
    release.files = std::move(files);
    release.chunk_size = kChunk;
    auto r = publish_test_release(svc.tree(), svc.origin(), work / "games", release, key);
    EXPECT_TRUE(r) << (r ? "" : error_text(r.error()));
    auto digest = sha256_from_hex(r->manifest_sha256);
    auto m = manifest::verify_manifest(r->manifest, *digest, keys);
    EXPECT_TRUE(m) << (m ? "" : error_text(m.error()));
    return {*r, std::make_shared<const manifest::VerifiedManifest>(std::move(*m))};
  }

  // Version and sequence number name the folder: version 1.0.0 with sequence 1 gives 1.0.0_1. The
  // same release therefore finds its earlier staging data again.
  fs::path staging_of(const Published& p) const {
    return dirs.staging / (p.manifest->payload().version + "_" + std::to_string(p.manifest->payload().seq));
  }

  struct Run {
    Status status;
    std::shared_ptr<TaskProgress> progress;
  };

  InstallContext context(std::shared_ptr<TaskProgress> progress, runtime::CancelToken cancel, uint64_t concurrency) {
    InstallContext ctx;
    ctx.dirs = dirs;
    ctx.files_base_url = svc.origin();
    ctx.client = client;
    ctx.progress = std::move(progress);
    ctx.cancel = std::move(cancel);
    ctx.concurrency = concurrency;
    // Six attempts for one chunk mean at most five back-off waits between them.
    ctx.max_attempts = 6;
    ctx.pool = pool;
    ctx.sleeper = sleeper;
    return ctx;
  }

  // Lays out the staging folder the way staging does and runs the download into it.
  Run download(const Published& p, const std::vector<ReuseSource>& sources = {}, uint64_t concurrency = 16,
               runtime::CancelToken cancel = {}) {
    // A fresh progress object for each run keeps the counts of an earlier run out of the checks.
    auto progress = std::make_shared<TaskProgress>();
    return {download_with(p, sources, context(progress, std::move(cancel), concurrency)), progress};
  }

  // Existing staging files are left in place, which is what makes a second call with the same
  // release a resumed download. Tests that need a fresh start remove the folder first.
  Status download_with(const Published& p, const std::vector<ReuseSource>& sources, const InstallContext& ctx) {
    const fs::path folder = staging_of(p);
    std::vector<TargetFile> targets;
    for (const auto& f : p.manifest->payload().files) {
      const fs::path path = join_manifest_path(folder, f.path);
      fs::create_directories(path.parent_path());
      // One target per manifest file, in manifest order; only the parent folders are created here,
      // not the files.
      targets.emplace_back(path);
    }
    auto index = std::make_shared<const ReuseIndex>(build_reuse_index(sources));
    return download_chunks(std::move(targets), ctx, p.manifest, index);
  }

  // Chunk paths requested since the log was last cleared, with how often each was asked for.
  std::map<std::string, int> chunk_requests() const {
    // A path that was not requested has no entry, so looking it up with [] in the returned map
    // gives 0.
    std::map<std::string, int> out;
    for (const auto& r : svc.requests("/chunks/*")) ++out[r["path"].get<std::string>()];
    return out;
  }

  // The first two hex digits form a folder level: a digest starting with ab is found at
  // /chunks/ab/ab….zst.
  static std::string chunk_path(const Sha256& digest) {
    const std::string hex = to_hex(digest);
    return "/chunks/" + hex.substr(0, 2) + "/" + hex + ".zst";
  }
};

void expect_files_match(const fs::path& folder, const manifest::Payload& payload) {
  for (const auto& f : payload.files) {
    const fs::path path = join_manifest_path(folder, f.path);
    auto bytes = read_file(path);
    // ASSERT leaves only this helper, so the calling test goes on after a file that cannot be
    // read.
    ASSERT_TRUE(bytes) << f.path;
    EXPECT_EQ(sha256_of(std::string_view(*bytes)), f.sha256) << f.path;
    const auto perms = fs::status(path).permissions() & fs::perms::all;
    EXPECT_EQ(perms, f.executable ? fs::perms(0755) : fs::perms(0644)) << f.path;
  }
}

// The set folds repeated references into one path, which is the number of requests a download
// without faults should make.
std::set<std::string> distinct_chunk_paths(const manifest::Payload& payload) {
  std::set<std::string> out;
  for (const auto& f : payload.files) {
    for (const auto& c : f.chunks) out.insert(DownloadFixture::chunk_path(c.sha256));
  }
  return out;
}

TEST(DownloadChunks, FreshDownloadFetchesEachChunkOnceAndEveryFileMatches) {
  DownloadFixture fx;
  const auto p = fx.publish("1.0.0", 1, many_files(0));
  const auto& payload = p.manifest->payload();
  ASSERT_GT(payload.files.size(), 300u);
  fx.svc.clear_requests();

  auto run = fx.download(p);
  ASSERT_TRUE(run.status) << error_text(run.status.error());
  expect_files_match(fx.staging_of(p), payload);

  const auto requested = fx.chunk_requests();
  const auto expected = distinct_chunk_paths(payload);
  EXPECT_EQ(requested.size(), expected.size());
  for (const auto& [path, n] : requested) {
    EXPECT_EQ(n, 1) << path;
    EXPECT_TRUE(expected.contains(path)) << path;
  }

  // Counts places, repeats included. chunks_done follows places while requests follow distinct
  // chunks, so the two differ whenever chunks are shared.
  uint64_t refs = 0;
  for (const auto& f : payload.files) refs += f.chunks.size();
  const TaskProgress& pr = *run.progress;
  EXPECT_EQ(pr.current_phase(), TaskPhase::downloading);
  EXPECT_EQ(TaskProgress::get(pr.bytes_done), p.result.install_size);
  EXPECT_EQ(TaskProgress::get(pr.chunks_done), refs);
  EXPECT_EQ(TaskProgress::get(pr.download_total), p.result.download_size);
  EXPECT_EQ(TaskProgress::get(pr.download_done), p.result.download_size);
  // The staging folder started empty, so there was no existing data to check.
  EXPECT_EQ(TaskProgress::get(pr.verify_total), 0u);

  // A second run over the finished staging folder finds everything and starts no worker.
  fx.svc.clear_requests();
  auto again = fx.download(p);
  ASSERT_TRUE(again.status) << error_text(again.status.error());
  EXPECT_TRUE(fx.chunk_requests().empty());
  EXPECT_EQ(again.progress->current_phase(), TaskPhase::downloading);
  EXPECT_EQ(TaskProgress::get(again.progress->download_total), 0u);
  // Now the whole install is read back and checked instead of fetched, and bytes_done still
  // reaches the full size.
  EXPECT_EQ(TaskProgress::get(again.progress->verify_total), p.result.install_size);
  EXPECT_EQ(TaskProgress::get(again.progress->bytes_done), p.result.install_size);
}

TEST(DownloadChunks, FaultsFailWithTheirCodeWhenPersistentAndHealWhenTransient) {
  DownloadFixture fx;
  const auto p = fx.publish("1.0.0", 1, sample_game(0, kChunk));
  const auto& payload = p.manifest->payload();
  const manifest::ChunkRef& victim = payload.files[2].chunks[1];  // data/level1.pak, second chunk
  const std::string path = DownloadFixture::chunk_path(victim.sha256);
  const std::string hex = to_hex(victim.sha256);
  const std::string url = fx.svc.origin() + path;

  struct Case {
    std::string name;
    nlohmann::json fault;
    std::string code;     // empty: the download succeeds
    std::string details;  // expected prefix of the details
    int requests;         // requests for the victim chunk
  };
  // A fault without a count stays for every request, one with a count heals. With 503 twice, two
  // requests fail and the third succeeds. A 404 is retried up to the limit like a 503, while a 403
  // ends after one request. An over-long body is refused by its declared length if it has one, and
  // otherwise as soon as it passes the expected size. The last code is only a prefix, since a
  // flipped byte may break decoding or just change the decoded bytes.
  const std::vector<Case> cases = {
      {"503 twice", {{"kind", "status"}, {"status", 503}, {"count", 2}}, "", "", 3},
      {"503 always", {{"kind", "status"}, {"status", 503}}, "server_error", "chunk " + hex + ": GET " + url, 6},
      {"404 always", {{"kind", "status"}, {"status", 404}}, "not_found", "chunk " + hex + ": GET " + url, 6},
      {"403", {{"kind", "status"}, {"status", 403}}, "http_error", "chunk " + hex + ": GET " + url, 1},
      {"truncated once", {{"kind", "truncate"}, {"after_bytes", 10}, {"count", 1}}, "", "", 2},
      {"truncated always", {{"kind", "truncate"}, {"after_bytes", 10}}, "chunk_truncated",
       "chunk " + hex + ": " + url + ": got ", 6},
      {"over-long, declared", {{"kind", "extend"}, {"extra_bytes", 1}}, "chunk_too_large",
       "chunk " + hex + ": " + url + ": " + std::to_string(victim.csize + 1) + " bytes, expected " +
           std::to_string(victim.csize), 6},
      {"over-long, undeclared", {{"kind", "extend"}, {"extra_bytes", 1}, {"chunked", true}}, "chunk_too_large",
       "chunk " + hex + ": " + url + ": body exceeds " + std::to_string(victim.csize) + " bytes", 6},
      {"corrupted once", {{"kind", "corrupt"}, {"offset", 20}, {"count", 1}}, "", "", 2},
      {"corrupted always", {{"kind", "corrupt"}, {"offset", 20}}, "chunk_", "chunk " + hex + ": ", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the victim chunk would be found in staging from the case before and not
    // requested at all.
    fs::remove_all(fx.staging_of(p));
    nlohmann::json fault = c.fault;
    // The path is added to a copy, because the table is const and its entries name only the kind
    // of fault.
    fault["path"] = path;
    fx.svc.set_faults(nlohmann::json::array({fault}));
    fx.svc.clear_requests();
    // Created anew for each case, so warnings from earlier cases are not counted.
    LogCapture logs;
    auto run = fx.download(p);
    if (c.code.empty()) {
      ASSERT_TRUE(run.status) << error_text(run.status.error());
      expect_files_match(fx.staging_of(p), payload);
      // A body that failed in transport is taken back; one that arrived whole but failed its check stays
      // counted (it was received).
      const uint64_t kept = c.fault["kind"] == "corrupt" ? victim.csize : 0;
      EXPECT_EQ(TaskProgress::get(run.progress->download_done), p.result.download_size + kept);
    } else {
      ASSERT_FALSE(run.status);
      // rfind with position 0 matches only at the start, which makes this a prefix test.
      EXPECT_EQ(run.status.error().code.rfind(c.code, 0), 0u) << run.status.error().code;
      EXPECT_EQ(run.status.error().details.rfind(c.details, 0), 0u) << run.status.error().details;
    }
    EXPECT_EQ(fx.chunk_requests()[path], c.requests);
    size_t warnings = 0;
    for (const auto& l : logs.lines_of("tamberol_core::install")) {
      if (l.rfind("WARN chunk " + hex + " attempt ", 0) == 0) ++warnings;
    }
    // Each failed attempt that is followed by another logs one warning. Six failures give 5, a
    // success at the third request gives 2, and a single request gives none.
    EXPECT_EQ(warnings, static_cast<size_t>(c.requests - 1));
  }
  fx.svc.set_faults(nlohmann::json::array());
}

// Every chunk range of every staging file holds either the chunk's bytes or zeros: nothing unverified.
void expect_only_verified_data(const fs::path& folder, const manifest::Payload& payload) {
  for (const auto& f : payload.files) {
    auto bytes = read_file(join_manifest_path(folder, f.path));
    if (!bytes) continue;  // not prepared yet
    // A file that exists already has its full length, even with chunks still to come. Stopping
    // here on a mismatch also keeps the ranges below inside the buffer.
    ASSERT_EQ(bytes->size(), f.size) << f.path;
    for (const auto& c : f.chunks) {
      const std::string_view range(bytes->data() + c.offset, c.size);
      const bool zeros = std::all_of(range.begin(), range.end(), [](char ch) { return ch == 0; });
      // A range left half written would be neither all zeros nor match the digest, so it fails
      // here.
      EXPECT_TRUE(zeros || sha256_of(range) == c.sha256) << f.path << " @" << c.offset;
    }
  }
}

TEST(DownloadChunks, CancelStopsEveryWorkerAndLeavesOnlyVerifiedData) {
  DownloadFixture fx;
  const auto p = fx.publish("1.0.0", 1, many_files(0));
  // Every body trickles, so the workers are in the middle of their transfers when the cancel comes.
  fx.svc.set_faults(nlohmann::json::array({{{"path", "/chunks/*"}, {"kind", "slow"}, {"rate", 20000}}}));
  // The context gets a copy of this token; cancelling this one reaches the download because copies
  // share their state.
  runtime::CancelToken cancel;
  auto progress = std::make_shared<TaskProgress>();
  Status result;
  // The result is written on this thread and read only after the join, so it needs no lock.
  std::jthread job([&] { result = fx.download_with(p, {}, fx.context(progress, cancel, 32)); });
  while (TaskProgress::get(progress->download_done) == 0) std::this_thread::yield();
  cancel.cancel();
  job.join();  // every worker has ended when download_chunks returns
  ASSERT_FALSE(result);
  // The whole error is compared, not just its code, so no worker's own failure may show through.
  EXPECT_EQ(result.error(), cancelled_error());
  expect_only_verified_data(fx.staging_of(p), p.manifest->payload());

  // Resuming fetches exactly the chunks that some place still lacks, each once.
  std::set<std::string> lacking;
  for (const auto& f : p.manifest->payload().files) {
    auto bytes = read_file(join_manifest_path(fx.staging_of(p), f.path));
    for (const auto& c : f.chunks) {
      // The size is compared first so that the view on the next line cannot reach past the end of
      // a short file.
      const bool present = bytes && bytes->size() == f.size &&
                           sha256_of(std::string_view(bytes->data() + c.offset, c.size)) == c.sha256;
      if (!present) lacking.insert(DownloadFixture::chunk_path(c.sha256));
    }
  }
  // With nothing left to fetch, the comparison at the end would hold without testing any resuming.
  ASSERT_FALSE(lacking.empty()) << "the cancel came after the last chunk";
  fx.svc.set_faults(nlohmann::json::array());
  fx.svc.clear_requests();
  auto resumed = fx.download(p);
  ASSERT_TRUE(resumed.status) << error_text(resumed.status.error());
  expect_files_match(fx.staging_of(p), p.manifest->payload());
  std::set<std::string> requested;
  for (const auto& [path, n] : fx.chunk_requests()) {
    EXPECT_EQ(n, 1) << path;
    requested.insert(path);
  }
  // Equality works both ways: nothing already in place is fetched again, and nothing missing is
  // skipped.
  EXPECT_EQ(requested, lacking);
}

TEST(DownloadChunks, UpdateRequestsOnlyChunksTheEarlierBuildLacks) {
  DownloadFixture fx;
  const auto v1 = fx.publish("1.0.0", 1, many_files(0));
  ASSERT_TRUE(fx.download(v1).status);
  const fs::path build1 = fx.dirs.builds / "1.0.0_1";
  // Moving the finished staging folder turns it into an installed build, and leaves nothing in
  // staging that the update could find there instead.
  fs::rename(fx.staging_of(v1), build1);

  const auto v2 = fx.publish("1.1.0", 2, many_files(1));
  std::set<std::string> old_chunks = distinct_chunk_paths(v1.manifest->payload());
  std::set<std::string> changed;
  // The expected set comes from the two manifests alone: chunks named by the new one and absent
  // from the old one.
  for (const auto& c : distinct_chunk_paths(v2.manifest->payload())) {
    if (!old_chunks.contains(c)) changed.insert(c);
  }
  // An empty set would let the final comparison pass even if the update had changed nothing.
  ASSERT_FALSE(changed.empty());

  fx.svc.clear_requests();
  auto run = fx.download(v2, {{build1, v1.manifest->payload(), true}});
  ASSERT_TRUE(run.status) << error_text(run.status.error());
  expect_files_match(fx.staging_of(v2), v2.manifest->payload());
  std::set<std::string> requested;
  for (const auto& [path, n] : fx.chunk_requests()) requested.insert(path);
  // Chunks known to the first build must come from its folder on disk, so none of them may show up
  // in the request log.
  EXPECT_EQ(requested, changed);
}

// An upper limit for waits that normally end much sooner; reaching it fails the test instead of
// hanging it.
constexpr auto kPatience = std::chrono::seconds(30);

// Waits, within kPatience, until the token is cancelled.
bool cancelled_within(std::stop_token stop) { return !runtime::sleep_for(kPatience, std::move(stop)); }

// The back-off waits of two workers that both failed their first attempt. The first to wait goes on
// (after first_goes_on) once the other waits as well; the second's wait ends as `second` decides, false
// standing for a wait cut short as by a cancellation.
class TwoWorkerSleeper final : public runtime::Sleeper {
 public:
  std::function<void(std::stop_token)> first_goes_on;
  // Must be set before the download starts, as it is called without a check when the second worker
  // waits.
  std::function<bool(std::stop_token)> second;

  bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    // The order of arrival gives out the roles, so either worker may become the first and the test
    // must not depend on which chunk it holds.
    const int me = calls_++;
    cv_.notify_all();
    if (me == 0) {
      // Waiting releases the lock, which lets the second worker in to raise the count and wake
      // this one.
      EXPECT_TRUE(cv_.wait_for(lock, kPatience, [&] { return calls_ >= 2; })) << "the second worker never waited";
      // The callbacks run unlocked because they may block for long, and the other worker needs
      // this mutex to take its turn.
      lock.unlock();
      if (first_goes_on) first_goes_on(stop);
      // True sends the first worker on to its next attempt, with the second known to be in its own
      // back-off.
      return true;
    }
    lock.unlock();
    if (me == 1) return second(stop);
    // Two workers with two attempts each wait once apiece, so another call means that a retry
    // happened which should not have.
    ADD_FAILURE() << "a third back-off wait";
    return false;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
};

TEST(DownloadChunks, ErrorsAreKeptInTheirOrderOfPreference) {
  DownloadFixture fx;
  // Two files of one incompressible chunk each: one worker per chunk, and a flipped byte in a body
  // decompresses to other bytes of the same length.
  const auto p =
      fx.publish("1.0.0", 1, {{"bin/game", pseudo_random_bytes(1, kChunk), true}, {"b.bin", pseudo_random_bytes(2, kChunk)}});
  const auto& files = p.manifest->payload().files;
  ASSERT_EQ(files.size(), 2u);
  const manifest::ChunkRef& x = files[0].chunks.at(0);
  const manifest::ChunkRef& y = files[1].chunks.at(0);
  // The second worker watches for x.csize received bytes. Equal sizes make that mean one whole
  // body, whichever of the two chunks arrives first.
  ASSERT_EQ(x.csize, y.csize);
  // The first request for each chunk gets a 503, which sends both workers into back-off. Once
  // those counts are used up, the last entry corrupts the bodies, so the second attempt fails its
  // hash check.
  const nlohmann::json once_503_then_corrupt = nlohmann::json::array({
      {{"path", DownloadFixture::chunk_path(x.sha256)}, {"kind", "status"}, {"status", 503}, {"count", 1}},
      {{"path", DownloadFixture::chunk_path(y.sha256)}, {"kind", "status"}, {"status", 503}, {"count", 1}},
      {{"path", "/chunks/*"}, {"kind", "corrupt"}, {"offset", 20}},
  });
  // The connection drops before any body byte on every request, so each attempt ends in a network
  // error.
  const nlohmann::json dropped = nlohmann::json::array({{{"path", "/chunks/*"}, {"kind", "drop"}, {"after_bytes", 0}}});

  // What the second worker does while the first makes its last attempt.
  enum class Second { cancelled_once_first_body_is_in, cancelled_once_a_failure_is_collected, user_cancels_then };
  struct Row {
    std::string name;
    nlohmann::json faults;
    Second second;
    bool hold_first_apply;  // the first worker's last chunk application waits until a failure is collected
    std::string code;
  };
  // The four rows show that the first error collected does not simply win. A failed hash is
  // reported whether a worker's cancellation was collected before or after it. A network error
  // also outlasts a cancellation that was merely its consequence, but gives way when the user
  // cancels the job.
  const std::vector<Row> rows = {
      {"a cancellation collected before a chunk_hash_mismatch", once_503_then_corrupt,
       Second::cancelled_once_first_body_is_in, true, "chunk_hash_mismatch"},
      {"a chunk_hash_mismatch collected before a cancellation", once_503_then_corrupt,
       Second::cancelled_once_a_failure_is_collected, false, "chunk_hash_mismatch"},
      {"the user cancels just after a worker reported a network error", dropped, Second::user_cancels_then, false,
       "cancelled"},
      {"a network error collected before a cancellation", dropped, Second::cancelled_once_a_failure_is_collected, false,
       "offline"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(fx.staging_of(p));
    fx.svc.set_faults(row.faults);
    auto progress = std::make_shared<TaskProgress>();
    // The user's token. The stop token passed to the sleepers is a different one in effect: it
    // also fires when a worker's failure is collected, while this token is left alone.
    runtime::CancelToken job;
    // New for each row, since the roles depend on a call count that starts at zero.
    auto sleeper = std::make_shared<TwoWorkerSleeper>();
    // One pool thread: a job the test parks there holds back every chunk application behind it.
    auto pool = std::make_shared<runtime::BlockingPool>(1, 16);
    // Set on the pool's thread and read on the test's, hence atomic.
    std::atomic<bool> held{false};
    if (row.hold_first_apply) {
      sleeper->first_goes_on = [&](std::stop_token workers) {
        // Submitted during the first worker's back-off, before its last request, so it is queued
        // ahead of that worker's chunk application. The hash failure can then only appear after
        // the second worker's cancellation has been collected.
        pool->submit(
            [&, workers] {
              held = true;
              EXPECT_TRUE(cancelled_within(workers));
            },
            [] {});
      };
    }
    sleeper->second = [&](std::stop_token workers) {
      switch (row.second) {
        case Second::cancelled_once_first_body_is_in:
          // The 503 replies add nothing to download_done, so reaching one chunk's size means that
          // the first worker's second body has arrived whole.
          EXPECT_TRUE(await_true([&] { return TaskProgress::get(progress->download_done) >= x.csize; }, kPatience));
          break;
        case Second::cancelled_once_a_failure_is_collected:
          // Returns once the first worker's failure has been collected and the remaining workers
          // are told to stop.
          EXPECT_TRUE(cancelled_within(workers));
          break;
        case Second::user_cancels_then:
          EXPECT_TRUE(cancelled_within(workers));
          // Comes after the network error was collected but before this worker ends, so
          // download_chunks still has to notice it before it reports.
          job.cancel();
          break;
      }
      // In every row the second worker's wait counts as cut short, so it makes no further request
      // and ends as cancelled.
      return false;
    };
    // A concurrency of 2 gives each chunk its own worker; with one, the first would wait in vain
    // for a second back-off.
    InstallContext ctx = fx.context(progress, job, 2);
    ctx.pool = pool;
    ctx.sleeper = sleeper;
    // Two attempts leave exactly one back-off per worker, which is the point where the sleeper
    // takes control.
    ctx.max_attempts = 2;
    const Status result = fx.download_with(p, {}, ctx);
    // A finished application's closure may still hold the download (and with it the pool) for a moment on
    // the pool's thread; once a later job has run there, the pool is ours alone to drop.
    pool->spawn_blocking("drain", [] {}).wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, row.code) << error_text(result.error());
    if (row.code == "cancelled") {
      EXPECT_EQ(result.error(), cancelled_error());
    }
    // Shows that both workers really met in the sleeper, without which the row's order of events
    // would not have been forced.
    EXPECT_EQ(sleeper->calls(), 2);
    // Confirms that the parked job ran in the row that asks for it and in no other.
    EXPECT_EQ(held.load(), row.hold_first_apply);
  }
  fx.svc.set_faults(nlohmann::json::array());
}

}  // namespace
