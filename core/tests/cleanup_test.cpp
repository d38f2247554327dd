/*
 * Runs the cleanup, prune and discard functions on real folder trees under a temporary root and
 * compares the names that are left. A test first writes channels into state.json through the
 * fixture's StateStore, then creates build folders and staging markers, then makes the call,
 * because folders are judged by the state file, the markers and the registry of running games. For
 * taking in a committed build it also stores a signed manifest and a build.json that have to
 * agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/engine/install_lock.h"
#include "core/install/cleanup.h"
#include "core/install/staging_marker.h"
#include "core/platform/file.h"
#include "core/platform/target.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;

// The version stays 1.0.0 whatever the folder name says, so two calls with the same arguments give
// equal records that tests can compare.
BuildRecord record(const std::string& dir, const std::string& channel, uint64_t seq) {
  BuildRecord r;
  r.dir = dir;
  r.channel = channel;
  r.version = "1.0.0";
  r.seq = seq;
  r.installed_at = 1;
  return r;
}

InstanceRecord game(const std::string& build_dir, uint32_t pid) {
  InstanceRecord r;
  r.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  r.pid = pid;
  r.channel = "live";
  r.version = "1.0.0";
  r.build_dir = build_dir;
  return r;
}

// Sorted because directory_iterator gives no fixed order. Files and links are listed too, and a
// missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

StateFile fresh_state() {
  StateFile s;
  s.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  return s;
}

// Members are initialised in the order written: dirs needs tmp, and state needs dirs. The registry
// is held by pointer so that a test can put one with running games in its place.
class CleanupTest : public ::testing::Test {
 protected:
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  StateStore state{dirs.state_file(), fresh_state()};
  std::shared_ptr<InstanceRegistry> instances;
  // With no trusted key a stored manifest cannot verify, so under this trust a folder that no
  // record names is removed, not taken in.
  BuildTrust trust{{}, platform::kPlatformKey};

  void SetUp() override {
    ASSERT_TRUE(create_data_dirs(dirs));
    instances = std::make_shared<InstanceRegistry>(dirs);
  }

  // Sets max_seq to the installed seq, or to 0 with nothing installed. The ASSERT inside leaves
  // only this helper: after a failed update the test is marked as failed but goes on.
  void set_channel(const std::string& name, std::optional<BuildRecord> installed,
                   std::optional<BuildRecord> previous) {
    ASSERT_TRUE(state.update([&](StateFile& s) -> Status {
      s.channels[name] = ChannelState{installed, previous, installed ? installed->seq : 0};
      return {};
    }));
  }
  // The folder has no manifest and no build.json, so only a channel record or a running game can
  // keep it.
  void add_build(const std::string& name) { fs::create_directories(dirs.builds / name / ".tamberol"); }
  void add_staging(const std::string& name, const std::string& channel, uint64_t seq) {
    StagingInfo info;
    info.channel = channel;
    info.version = "1.0.0";
    info.seq = seq;
    ASSERT_TRUE(write_staging_marker(dirs.staging / name, info));
  }
};

TEST_F(CleanupTest, KeepsExactlyWhatTheStateAndRunningGamesNeed) {
  // Live needs _5 and _4, beta needs _9, and two running games need _3 and _2. That leaves
  // 1.0.0_1, 0.9.0_1 and the .trash folder to remove, the last although its name contains that of
  // an installed build.
  set_channel("live", record("1.0.0_5", "live", 5), record("1.0.0_4", "live", 4));
  set_channel("beta", record("1.0.0_9", "beta", 9), std::nullopt);
  for (auto name : {"1.0.0_5", "1.0.0_4", "1.0.0_9", "1.0.0_3", ".trash-1.0.0_5-0a1b2c3d", "1.0.0_2", "1.0.0_1",
                    "0.9.0_1"}) {
    add_build(name);
  }
  write_text(dirs.builds / "notes.txt", "a file");
  fs::create_directories(tmp / "outside/kept");
  // The link leads outside the root, to content that would be lost if removal followed it.
  fs::create_directory_symlink(tmp / "outside", dirs.builds / "link");
  // A game an earlier launcher started that still runs, one that has exited, and one this launcher watches.
  instances = std::make_shared<InstanceRegistry>(
      dirs, std::vector<RunningInstance>{{game("1.0.0_3", platform::process_id()), false}, {game("1.0.0_1", 0), false}});
  // The test's own pid stands for a live game, pid 0 for one that has exited.
  instances->add_attached(game("1.0.0_2", platform::process_id()));

  add_staging("1.0.0_6", "live", 6);     // newer than live's installed build: kept
  add_staging("1.0.0_5", "live", 5);     // same as installed: removed
  add_staging("2.0.0_1", "nightly", 1);  // channel without an install: kept
  // Neither folder has a readable marker, one for lack of the file and one for broken JSON, and
  // both go.
  fs::create_directories(dirs.staging / "no-marker/.tamberol");
  write_text(dirs.staging / "corrupt/.tamberol/staging.json", "{");
  write_text(dirs.staging / "loose.bin", "x");

  LogCapture logs;
  cleanup_build_dirs(dirs, trust, state, *instances);
  EXPECT_EQ(names_in(dirs.builds),
            (std::vector<std::string>{"1.0.0_2", "1.0.0_3", "1.0.0_4", "1.0.0_5", "1.0.0_9", "link", "notes.txt"}));
  EXPECT_TRUE(fs::exists(tmp / "outside/kept"));
  EXPECT_EQ(names_in(dirs.staging), (std::vector<std::string>{"1.0.0_6", "2.0.0_1", "loose.bin"}));
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::install", "removed " + (dirs.builds / "0.9.0_1").string()));
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::install", "removed " + (dirs.staging / "corrupt").string()));
  EXPECT_EQ(instances->running_instances().size(), 2u);  // the exited game's record is gone
}

TEST_F(CleanupTest, DecidesFromTheStateOnDiskNotFromAnEarlierCopy) {
  // Another launcher on the folder made its copy of the state before this one installed.
  StateStore other{dirs.state_file(), state.clone()};
  // Only state and the file learn of this install; other still holds a copy without channels.
  // Judged by that copy, both recorded builds would look like strays.
  set_channel("live", record("1.1.0_2", "live", 2), record("1.0.0_1", "live", 1));
  for (auto name : {"1.1.0_2", "1.0.0_1", "stray"}) add_build(name);
  add_staging("1.2.0_3", "live", 3);
  add_staging("1.1.0_2", "live", 2);

  cleanup_build_dirs(dirs, trust, other, *instances);
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.0.0_1", "1.1.0_2"}));
  EXPECT_EQ(names_in(dirs.staging), std::vector<std::string>{"1.2.0_3"});
  // The call also brought other's own copy up to date with the file.
  EXPECT_EQ(other.clone(), state.clone());

  // Its pruning drops the previous build from the file as it is, keeping the install.
  StateStore stale{dirs.state_file(), fresh_state()};
  // True means that a previous build was dropped. The stale copy has no channels, so the drop can
  // only come from what the file holds.
  EXPECT_TRUE(prune_previous_builds(dirs, trust, stale, *instances));
  auto on_disk = load_state(dirs);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->second.channels.at("live").installed, record("1.1.0_2", "live", 2));
  EXPECT_FALSE(on_disk->second.channels.at("live").previous);
  EXPECT_EQ(names_in(dirs.builds), std::vector<std::string>{"1.1.0_2"});

  // While state.json cannot be read nothing is removed.
  add_build("stray");
  // A folder in place of state.json makes reading fail, which is not the same as a missing file:
  // without knowing what is installed, the cleanup could delete a build in use.
  fs::remove(dirs.state_file());
  fs::create_directories(dirs.state_file() / "in-the-way");
  LogCapture logs;
  cleanup_build_dirs(dirs, trust, stale, *instances);
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.1.0_2", "stray"}));
  const auto lines = logs.lines_of("tamberol_core::engine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("INFO skipping cleanup: A file operation failed. (io)")) << lines[0];
}

// A staging folder with the installed seq is normally removed. It stays only when the build folder
// is missing and the marker's manifest hash equals the recorded one, since the staged files can
// then restore that install.
TEST_F(CleanupTest, ReinstallOfTheInstalledBuildIsKeptWhileItsFolderIsMissing) {
  BuildRecord installed = record("1.0.0_5", "live", 5);
  installed.manifest_sha256.fill(0x11);
  Sha256 other{};
  other.fill(0x22);
  const struct {
    std::string name;
    bool folder_present;
    Sha256 marker_manifest;
    bool kept;
  } cases[] = {
      {"folder gone, same manifest", false, installed.manifest_sha256, true},
      {"folder present (a cancelled repair)", true, installed.manifest_sha256, false},
      {"folder gone, another manifest of that seq", false, other, false},
  };
  set_channel("live", installed, std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is written once for all rounds, so only the build folder of the round before has
    // to be undone.
    fs::remove_all(dirs.builds / installed.dir);
    if (c.folder_present) add_build(installed.dir);
    StagingInfo info;
    info.channel = "live";
    info.version = "1.0.0";
    info.seq = 5;
    info.manifest_sha256 = c.marker_manifest;
    ASSERT_TRUE(write_staging_marker(dirs.staging / "1.0.0_5", info));
    cleanup_build_dirs(dirs, trust, state, *instances);
    EXPECT_EQ(fs::exists(dirs.staging / "1.0.0_5"), c.kept);
    EXPECT_EQ(fs::exists(dirs.builds / installed.dir), c.folder_present);
  }
}

// A build folder as a commit leaves it: the stored manifest signed by `signer` and its build.json.
struct CommittedFolder {
  manifest::Payload payload;
  BuildRecord record;  // a manifest_sha256 of zeros stands for the stored manifest's own
};

void write_committed(const fs::path& folder, CommittedFolder c, const testing::TestSigningKey& signer) {
  const std::string bytes = testing::sign_manifest(signer, testing::payload_json(c.payload).dump());
  // The hash covers the signed bytes, which exist only from here on, so a record comes in with
  // zeros. A case that sets its own hash keeps it and gets a mismatch.
  if (c.record.manifest_sha256 == Sha256{}) c.record.manifest_sha256 = sha256_of(std::string_view(bytes));
  write_text(folder / ".tamberol/manifest.json", bytes);
  write_text(folder / ".tamberol/build.json", write_build_record(c.record).value());
}

// Payload and record agree: channel live, version 1.1.0 and seq 2 give folder 1.1.0_2. The
// record's version has to be overwritten because record() fixes it.
CommittedFolder committed(const std::string& channel, const std::string& version, uint64_t seq) {
  CommittedFolder c{testing::sample_payload(), record(fmt::format("{}_{}", version, seq), channel, seq)};
  c.payload.channel = channel;
  c.payload.version = c.record.version = version;
  c.payload.seq = seq;
  return c;
}

// A job that could not record its commit leaves a complete folder that no record names: the cleanup takes
// it in when everything about it agrees and it is newer than what its channel has, and removes anything
// else as before.
TEST_F(CleanupTest, CommittedBuildThatNoRecordNamesIsTakenInOnlyWhenSoundAndNewer) {
  const auto signer = testing::TestSigningKey::generate();
  const auto stranger = testing::TestSigningKey::generate();
  const std::vector<trust::TrustedKey> keys{signer.trusted()};
  const BuildTrust trusted{keys, platform::kPlatformKey};
  const BuildRecord live_installed = record("1.0.0_1", "live", 1);
  // A refused case breaks one condition and leaves the rest sound. In the last one seq 2 beats the
  // installed seq 1 but not max_seq 5, so a build the channel has moved past cannot come back.
  const struct {
    const char* name;
    std::function<void(CommittedFolder&)> change;
    uint64_t live_max_seq;
    bool signed_by_stranger;
    bool taken_in;
  } cases[] = {
      {"newer than the installed build", [](CommittedFolder&) {}, 1, false, true},
      {"for a channel with nothing installed", [](CommittedFolder& c) { c = committed("beta", "1.1.0", 2); }, 1, false,
       true},
      {"build.json names another folder", [](CommittedFolder& c) { c.record.dir = "1.1.0_2-2"; }, 1, false, false},
      {"the stored manifest is not the one build.json names",
       [](CommittedFolder& c) { c.record.manifest_sha256.fill(7); }, 1, false, false},
      {"a manifest signed with a key not trusted", [](CommittedFolder&) {}, 1, true, false},
      {"a manifest of another seq", [](CommittedFolder& c) { c.payload.seq = 3; }, 1, false, false},
      {"a manifest for another platform", [](CommittedFolder& c) { c.payload.platform = "other-x86_64"; }, 1, false,
       false},
      {"not newer than the installed build", [](CommittedFolder& c) { c = committed("live", "1.1.0", 1); }, 1, false,
       false},
      {"below the highest seq the channel has had", [](CommittedFolder&) {}, 5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dirs.builds);
    add_build(live_installed.dir);
    ASSERT_TRUE(state.update([&](StateFile& s) -> Status {
      // A build taken in by an earlier case has changed live or added beta, so both are reset.
      s.channels.clear();
      s.channels["live"] = ChannelState{live_installed, std::nullopt, c.live_max_seq};
      return {};
    }));
    CommittedFolder folder = committed("live", "1.1.0", 2);
    c.change(folder);
    // The path comes from version and seq, not from record.dir. With dir changed to 1.1.0_2-2 the
    // folder is still 1.1.0_2, which is the mismatch that case needs.
    const fs::path path = dirs.builds / (fmt::format("{}_{}", folder.record.version, folder.record.seq));
    write_committed(path, folder, c.signed_by_stranger ? stranger : signer);
    // Read before the cleanup, which deletes a refused folder, and from the file, because the
    // manifest hash was filled in only there.
    const BuildRecord taken = load_build_record(path / ".tamberol/build.json").value().value();

    cleanup_build_dirs(dirs, trusted, state, *instances);
    EXPECT_EQ(fs::exists(path), c.taken_in);
    EXPECT_TRUE(fs::exists(dirs.builds / live_installed.dir));
    const StateFile on_disk = load_state(dirs).value().second;
    EXPECT_EQ(state.clone(), on_disk);
    std::map<std::string, ChannelState> expected{{"live", ChannelState{live_installed, std::nullopt, c.live_max_seq}}};
    // The old install becomes previous, so its folder is still needed, and max_seq rises to 2.
    if (c.taken_in && taken.channel == "live") expected["live"] = ChannelState{taken, live_installed, 2};
    if (c.taken_in && taken.channel == "beta") expected["beta"] = ChannelState{taken, std::nullopt, 2};
    EXPECT_EQ(on_disk.channels, expected);
  }
}

TEST_F(CleanupTest, OfSeveralCommittedBuildsThatNoRecordNamesTheNewestIsTakenIn) {
  const auto signer = testing::TestSigningKey::generate();
  const std::vector<trust::TrustedKey> keys{signer.trusted()};
  const BuildRecord installed = record("1.0.0_1", "live", 1);
  set_channel("live", installed, std::nullopt);
  add_build(installed.dir);
  write_committed(dirs.builds / "1.2.0_3", committed("live", "1.2.0", 3), signer);
  // Seq 2 is above the installed 1, yet once seq 3 is recorded it is neither installed nor
  // previous, so its folder goes. Previous becomes 1.0.0_1, the build that was installed, not the
  // next lower seq.
  write_committed(dirs.builds / "1.1.0_2", committed("live", "1.1.0", 2), signer);
  LogCapture logs;
  cleanup_build_dirs(dirs, BuildTrust{keys, platform::kPlatformKey}, state, *instances);
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.0.0_1", "1.2.0_3"}));
  const ChannelState live = state.clone().channels.at("live");
  ASSERT_TRUE(live.installed);
  EXPECT_EQ(live.installed->dir, "1.2.0_3");
  EXPECT_EQ(live.previous, installed);
  EXPECT_EQ(live.max_seq, 3u);
  EXPECT_TRUE(logs.contains("WARN", "tamberol_core::engine",
                            "recorded the committed build 1.2.0_3 of channel live (seq 3), which state.json lacked"));
}

TEST_F(CleanupTest, MissingFoldersAreSkippedSilently) {
  fs::remove_all(dirs.builds);
  fs::remove_all(dirs.staging);
  LogCapture logs;
  cleanup_build_dirs(dirs, trust, state, *instances);
  EXPECT_TRUE(logs.lines_of("tamberol_core::install").empty());
}

TEST_F(CleanupTest, IdleCleanupSkipsWhenTheLockIsTaken) {
  add_build("orphan");
  {
    // Held until the end of the block; the lock also keeps out a second taker in the same process.
    auto held = acquire_install_lock(dirs.root);
    ASSERT_TRUE(held);
    LogCapture logs;
    cleanup_under_lock(dirs, trust, state, *instances);
    EXPECT_TRUE(fs::exists(dirs.builds / "orphan"));
    EXPECT_TRUE(logs.contains("INFO", "tamberol_core::engine",
                              "skipping cleanup: Another Tamberol launcher is updating the game right now. (busy)"));
  }
  cleanup_under_lock(dirs, trust, state, *instances);
  EXPECT_FALSE(fs::exists(dirs.builds / "orphan"));
  EXPECT_TRUE(acquire_install_lock(dirs.root));  // released again
}

TEST_F(CleanupTest, PruneDropsOnlyPreviousBuildsNothingElseUses) {
  set_channel("live", record("1.0.0_5", "live", 5), record("1.0.0_4", "live", 4));
  set_channel("beta", record("1.0.0_4", "beta", 4), record("1.0.0_3", "beta", 3));
  set_channel("dev", record("2.0.0_1", "dev", 1), record("1.9.0_1", "dev", 1));
  set_channel("qa", record("3.0.0_2", "qa", 2), record("3.0.0_1", "qa", 1));
  instances->add_attached(game("1.9.0_1", platform::process_id()));
  for (auto name : {"1.0.0_5", "1.0.0_4", "1.0.0_3", "2.0.0_1", "1.9.0_1", "3.0.0_2", "3.0.0_1"}) add_build(name);

  // Builds 1.0.0_3 and 3.0.0_1 lose their record and, in the same call, their folder; the other
  // five of the seven stay.
  EXPECT_TRUE(prune_previous_builds(dirs, trust, state, *instances));
  const StateFile s = state.clone();
  EXPECT_TRUE(s.channels.at("live").previous);   // beta's installed folder
  EXPECT_FALSE(s.channels.at("beta").previous);  // nothing else used it
  EXPECT_TRUE(s.channels.at("dev").previous);    // a running game's folder
  EXPECT_FALSE(s.channels.at("qa").previous);
  EXPECT_EQ(s.channels.at("qa").max_seq, 2u);
  auto on_disk = load_state(dirs);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->second, s);
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.0.0_4", "1.0.0_5", "1.9.0_1", "2.0.0_1", "3.0.0_2"}));
}

TEST_F(CleanupTest, PruneWithNothingToDropStillSavesAndDoesNotClean) {
  set_channel("live", record("1.0.0_5", "live", 5), std::nullopt);
  add_build("orphan");
  // With the file deleted first, its return proves a save even when there is nothing to change.
  // The orphan shows that a prune which drops nothing cleans no folders.
  fs::remove(dirs.state_file());
  EXPECT_FALSE(prune_previous_builds(dirs, trust, state, *instances));
  EXPECT_TRUE(fs::exists(dirs.state_file()));
  EXPECT_TRUE(fs::exists(dirs.builds / "orphan"));
}

TEST_F(CleanupTest, PruneWhoseSaveFailsKeepsTheStateAndSaysSo) {
  set_channel("live", record("1.0.0_5", "live", 5), record("1.0.0_4", "live", 4));
  // The next line makes the parent of this path a plain file, so state.json cannot be created
  // there.
  StateStore blocked(tmp / "file-not-folder" / "state.json", state.clone());
  write_text(tmp / "file-not-folder", "x");
  LogCapture logs;
  // False stands for a failed save as well as for nothing to drop; the warning tells them apart.
  // The copy in memory must keep its previous build, or it would claim a change that was not
  // saved.
  EXPECT_FALSE(prune_previous_builds(dirs, trust, blocked, *instances));
  EXPECT_TRUE(blocked.clone().channels.at("live").previous);
  auto lines = logs.lines_of("tamberol_core::engine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN could not prune previous builds: ")) << lines[0];
}

TEST_F(CleanupTest, DiscardRemovesOnlyTheOfferedReleasesPausedDownload) {
  RemoteConfig config;
  config.channel = "live";
  // Copied before the release is added, so it offers nothing to discard.
  const RemoteConfig no_release = config;
  Release release;
  release.version = "1.2.0";
  release.seq = 8;
  // The offer counts only for platforms listed here. The other-platform key used below has no
  // entry, so that call succeeds even while the lock is held.
  release.platforms[std::string(platform::kPlatformKey)] = PlatformBuild{};
  config.release = release;
  // The download is found by version and seq: 1.2.0 and 8 give 1.2.0_8. Seq 7 is not the offered
  // release and stays.
  add_staging("1.2.0_8", "live", 8);
  add_staging("1.1.0_7", "live", 7);

  {
    auto held = acquire_install_lock(dirs.root);
    ASSERT_TRUE(held);
    EXPECT_TRUE(discard_paused_download(dirs, platform::kPlatformKey, no_release));  // no lock needed
    auto busy = discard_paused_download(dirs, platform::kPlatformKey, config);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "busy");
    EXPECT_TRUE(discard_paused_download(dirs, "other-platform", config));
  }
  EXPECT_TRUE(discard_paused_download(dirs, platform::kPlatformKey, config));
  EXPECT_EQ(names_in(dirs.staging), std::vector<std::string>{"1.1.0_7"});
  EXPECT_TRUE(discard_paused_download(dirs, platform::kPlatformKey, config));  // already gone
}

}  // namespace
}  // namespace tamberol::core
