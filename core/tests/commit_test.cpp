/*
 * Publishes a staged build with commit_build and checks what lands under builds. The fixture lays
 * out a complete staging folder with its marker; a test then makes the target name free or taken,
 * or a step fail, and picks a CommitPolicy. Success has to use up the staging folder, while a
 * failed commit has to leave nothing under the target name. Hooks in CommitSteps replace single
 * file system steps, so that a failure can be forced at an exact point.
 */
#include <gtest/gtest.h>

#include <filesystem>
// GCC 12's false positive: optimised with the sanitizers, it finds std::regex's states uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "core/install/commit.h"
#include "core/install/staging_marker.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A signed two-file build and a way to lay its files out as staging would.
struct SmallBuild {
  std::vector<std::pair<std::string, std::string>> contents = {{"bin/game.exe", "game code"}, {"data/a.pak", "aaaa"}};
  std::shared_ptr<const manifest::VerifiedManifest> manifest;

  // Signs with a fresh key and then trusts that key, so that verify_manifest accepts the bytes.
  // The sample's own files are cleared first, because a file that is listed but not staged makes
  // the commit fail.
  SmallBuild() {
    manifest::Payload p = testing::sample_payload();
    p.version = "1.4.2";
    p.seq = 42;
    p.launch.exec = "bin/game.exe";
    p.files.clear();
    for (const auto& [path, content] : contents) p.files.push_back(testing::file_entry(path, content, 4));
    const auto key = testing::TestSigningKey::generate();
    const std::string bytes = testing::sign_manifest(key, testing::payload_json(p).dump());
    const std::vector<trust::TrustedKey> keys{key.trusted()};
    manifest = std::make_shared<const manifest::VerifiedManifest>(
        manifest::verify_manifest(bytes, sha256_of(std::string_view(bytes)), keys).value());
  }
  void write_to(const fs::path& folder) const {
    for (const auto& [path, content] : contents) write_text(folder / path, content);
  }
};

class CommitTest : public ::testing::Test {
 protected:
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  SmallBuild build;
  // Has to stand after build, from which it is initialised.
  std::shared_ptr<const manifest::VerifiedManifest> manifest = build.manifest;
  fs::path staging = dirs.staging / "1.4.2_42";
  fs::path target = dirs.builds / "1.4.2_42";

  void SetUp() override {
    ASSERT_TRUE(create_data_dirs(dirs));
    build.write_to(staging);
    StagingInfo marker;
    marker.channel = "live";
    marker.version = "1.4.2";
    marker.seq = 42;
    ASSERT_TRUE(write_staging_marker(staging, marker));
    write_text(kept_marker_path(staging), "room");
  }

  // An existing build folder under builds/name with a record of the given manifest (none: no record).
  void existing_build(const std::string& name, std::optional<Sha256> sha) {
    // No manifest lists old.txt, so where it turns up later shows what became of this folder.
    write_text(dirs.builds / name / "old.txt", "old");
    if (sha) {
      // The last value is installed_at. A 5 cannot be the present time, so a test can tell this
      // record from a new one.
      BuildRecord r{name, "live", "1.4.2", 42, *sha, 5};
      write_text(dirs.builds / name / ".tamberol/build.json", write_build_record(r).value());
    }
  }

  // The manifest is compared byte for byte, since its hash covers the exact bytes, and build.json
  // with the returned record, so that disk and caller cannot differ.
  void expect_committed_into(const fs::path& folder, const BuildRecord& record) {
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(read_text(folder / "bin/game.exe"), "game code");
    EXPECT_EQ(read_text(folder / ".tamberol/manifest.json"), manifest->bytes());
    EXPECT_EQ(read_text(folder / ".tamberol/build.json"), write_build_record(record).value());
    EXPECT_FALSE(fs::exists(folder / ".tamberol/staging.json"));
    EXPECT_FALSE(fs::exists(folder / ".tamberol/staging.json.kept"));
  }
};

TEST_F(CommitTest, FreeNameTakesTheStagingFolderUnderEveryPolicy) {
  for (auto policy : {CommitPolicy::reuse_if_identical, CommitPolicy::new_directory, CommitPolicy::replace}) {
    SCOPED_TRACE(static_cast<int>(policy));
    // Frees the name for the next policy. Only the first round has the markers from SetUp: the
    // commit moves the staging folder away, and write_to does not bring them back.
    fs::remove_all(target);
    build.write_to(staging);
    LogCapture logs;
    const int64_t before = now_unix_ms();
    auto record = commit_build(dirs, staging, *manifest, "live", policy);
    ASSERT_TRUE(record) << error_text(record.error());
    EXPECT_EQ(record->dir, "1.4.2_42");
    EXPECT_EQ(record->channel, "live");
    EXPECT_EQ(record->version, "1.4.2");
    EXPECT_EQ(record->seq, 42u);
    EXPECT_EQ(record->manifest_sha256, manifest->sha256());
    // Not a strict comparison, as both times can fall in the same millisecond.
    EXPECT_GE(record->installed_at, before);
    expect_committed_into(target, *record);
    EXPECT_TRUE(logs.lines().empty());
  }
}

TEST_F(CommitTest, IdenticalBuildIsReusedAndTheStagedCopyDropped) {
  // The target holds no game file, just old.txt and a record, yet it is reused: the recorded
  // manifest hash decides, not the files.
  existing_build("1.4.2_42", manifest->sha256());
  const std::string old_record = read_text(target / ".tamberol/build.json");
  LogCapture logs;
  auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::reuse_if_identical);
  ASSERT_TRUE(record) << error_text(record.error());
  EXPECT_EQ(record->dir, "1.4.2_42");
  // The returned record is new while the stored one is left as it was, so the two differ in
  // installed_at.
  EXPECT_NE(record->installed_at, 5);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(read_text(target / ".tamberol/build.json"), old_record);
  EXPECT_TRUE(fs::exists(target / "old.txt"));
  EXPECT_EQ(logs.lines_of("tamberol_core::install"),
            std::vector<std::string>{"INFO build 1.4.2_42 is already installed; reusing it"});
}

TEST_F(CommitTest, TakenNameWithoutTheSameBuildGoesToASiblingName) {
  Sha256 other{};
  other.fill(1);
  struct Case {
    CommitPolicy policy;
    std::optional<Sha256> existing;
  };
  // The name counts as taken with a different hash, with no record, and with the same hash when
  // the policy asks for a new folder. As -2 is taken too, the search goes on to 1.4.2_42-3.
  for (const Case& c : {Case{CommitPolicy::reuse_if_identical, other}, Case{CommitPolicy::reuse_if_identical, {}},
                        Case{CommitPolicy::new_directory, manifest->sha256()}}) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    fs::remove_all(dirs.builds);
    fs::create_directories(dirs.builds);
    build.write_to(staging);
    existing_build("1.4.2_42", c.existing);
    existing_build("1.4.2_42-2", {});
    auto record = commit_build(dirs, staging, *manifest, "live", c.policy);
    ASSERT_TRUE(record) << error_text(record.error());
    EXPECT_EQ(record->dir, "1.4.2_42-3");
    expect_committed_into(dirs.builds / "1.4.2_42-3", *record);
    EXPECT_EQ(read_text(target / "old.txt"), "old");  // the existing folder is never touched
  }
}

TEST_F(CommitTest, ReplaceMovesTheOldFolderAsideInTheSameStep) {
  existing_build("1.4.2_42", manifest->sha256());
  auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::replace);
  ASSERT_TRUE(record) << error_text(record.error());
  EXPECT_EQ(record->dir, "1.4.2_42");
  expect_committed_into(target, *record);
  EXPECT_FALSE(fs::exists(target / "old.txt"));
  // The old build is renamed, not deleted, and stays whole under a .trash name for a later cleanup
  // to remove.
  std::vector<std::string> trash;
  for (const auto& e : fs::directory_iterator(dirs.builds)) {
    if (e.path() != target) trash.push_back(e.path().filename().string());
  }
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_TRUE(std::regex_match(trash[0], std::regex(R"(\.trash-1\.4\.2_42-[0-9a-f]{8})"))) << trash[0];
  EXPECT_EQ(read_text(dirs.builds / trash[0] / "old.txt"), "old");
}

TEST_F(CommitTest, ReplaceThatCannotMoveTheOldFolderUsesANewName) {
  existing_build("1.4.2_42", manifest->sha256());
  int attempts = 0;
  CommitSteps steps;
  // Fails each time. After six tries the commit gives up on the exchange and publishes under the
  // next free name, so a complete build is not lost to a folder that cannot be moved.
  steps.exchange = [&](const fs::path&, const fs::path&) -> platform::OsResult<void> {
    ++attempts;
    return std::unexpected(platform::OsError::from_errno(EACCES));
  };
  LogCapture logs;
  auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::replace, steps);
  ASSERT_TRUE(record) << error_text(record.error());
  EXPECT_EQ(attempts, 6);  // the rename's own retries first
  EXPECT_EQ(record->dir, "1.4.2_42-2");
  expect_committed_into(dirs.builds / "1.4.2_42-2", *record);
  EXPECT_EQ(read_text(target / "old.txt"), "old");
  auto lines = logs.lines_of("tamberol_core::install");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN cannot move " + target.string() + " aside (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); using a new directory")) << lines[0];
}

TEST_F(CommitTest, MissingMarkerDoesNotStopTheCommit) {
  // Version and seq come from the manifest and the channel from the argument, so the commit can do
  // without the marker.
  fs::remove(staging / ".tamberol/staging.json");
  auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::replace);
  ASSERT_TRUE(record) << error_text(record.error());
  expect_committed_into(target, *record);
}

// The build is complete but not yet published: it stays a paused download that the next run verifies and
// commits, never a folder that neither a marker nor a record keeps from the cleanup.
TEST_F(CommitTest, FailedRenameLeavesAPausedDownload) {
  CommitSteps steps;
  // Fails the publishing step. By then build.json is already inside staging, so that a published
  // folder has its records from the first moment.
  steps.rename = [](const fs::path&, const fs::path&) -> platform::OsResult<void> {
    return std::unexpected(platform::OsError::from_errno(EIO));
  };
  auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::replace, steps);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().kind, ErrorKind::io);
  EXPECT_NE(record.error().details.find(staging.string()), std::string::npos) << record.error().details;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(staging / ".tamberol/build.json"));
  EXPECT_TRUE(read_staging_marker(staging));
}

TEST_F(CommitTest, AMissingStagedFileFailsBeforeAnythingIsPublished) {
  // The manifest lists this file. The gap has to be noticed before the rename, or a broken build
  // would stand under builds.
  fs::remove(staging / "data/a.pak");
  auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::replace);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().kind, ErrorKind::io);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(read_staging_marker(staging));
}

// A staging path that is a link (or whose records' folder is one) is never published nor written through.
TEST_F(CommitTest, AStagingPathThatIsALinkIsRefused) {
  const fs::path elsewhere = tmp / "elsewhere";
  // Moves the real staging folder to where the links will point. In the first round staging itself
  // is the link; in the second it is a real folder and only .tamberol is a link.
  fs::rename(staging, elsewhere);
  for (const fs::path& link : {staging, staging / ".tamberol"}) {
    SCOPED_TRACE(link.string());
    // Deletes a link without following it, so elsewhere survives into the second round. There
    // write_to creates no .tamberol, which leaves that name free for the link.
    fs::remove_all(staging);
    if (link != staging) build.write_to(staging);
    fs::create_directory_symlink(link == staging ? elsewhere : elsewhere / ".tamberol", link);
    // An unchanged write time shows that the marker was not rewritten through the link.
    const auto before = fs::last_write_time(elsewhere / ".tamberol/staging.json");
    auto record = commit_build(dirs, staging, *manifest, "live", CommitPolicy::replace);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, ErrorKind::io);
    EXPECT_NE(record.error().details.find(link.string() + ": not a folder of its own"), std::string::npos)
        << record.error().details;
    // Does not follow links, so even a dangling link at the target would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(elsewhere / ".tamberol/manifest.json"));
    EXPECT_FALSE(fs::exists(elsewhere / ".tamberol/build.json"));
    EXPECT_EQ(fs::last_write_time(elsewhere / ".tamberol/staging.json"), before);
  }
}

}  // namespace
}  // namespace tamberol::core
