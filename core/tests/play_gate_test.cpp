#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/accounts/account_store.h"
#include "core/credentials/session_storage.h"
#include "core/fsutil/files.h"
#include "core/play/play_gate.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const fs::path kFakeGame = fs::path(TAMBEROL_BINARY_DIR) / "core/tests/fake_game";
// Lies between the two expiry times used below, so one session has expired and the other is valid
// on whatever day the tests run.
constexpr int64_t kNow = 1'800'000'000'000;

class FixedClock final : public Clock {
 public:
  int64_t unix_ms() const override { return kNow; }
  std::chrono::steady_clock::time_point monotonic() const override { return {}; }
};

class PlayGateTest : public ::testing::Test {
 protected:
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  testing::TestSigningKey key = testing::TestSigningKey::generate();
  std::vector<trust::TrustedKey> keys{key.trusted()};
  std::unique_ptr<StateStore> state;
  std::shared_ptr<accounts::AccountStore> accounts;
  std::shared_ptr<InstanceRegistry> registry;
  FixedClock clock;
  // Fulfilled by the exit callback. A promise can be set only once and gives out its future only
  // once, so a test can start one game and call game_log once.
  std::promise<GameExit> exited;
  fs::path build;
  manifest::Payload payload;

  void SetUp() override {
    ASSERT_TRUE(create_data_dirs(dirs));
    // The folder name must equal the build id in the installed record written further down, or the
    // live channel would point at a build that is not there.
    build = dirs.builds / "1.0.0_1";
    fs::create_directories(build / "bin");
    fs::copy_file(kFakeGame, build / "bin/game");
    write_text(build / "data/level.pak", "level data");

    payload = testing::sample_payload();
    payload.version = "1.0.0";
    payload.seq = 1;
    payload.launch = manifest::Launch{"bin/game", {"0"}, {}};
    // The sample's own files go, so the manifest lists exactly the two files that lie in the build
    // folder.
    payload.files.clear();
    // Made from the bytes just copied, since the size and hash of the program depend on how it was
    // built.
    payload.files.push_back(testing::file_entry("bin/game", read_text(build / "bin/game")));
    payload.files.back().executable = true;
    payload.files.push_back(testing::file_entry("data/level.pak", "level data"));
    const std::string bytes = testing::sign_manifest(key, testing::payload_json(payload).dump());
    write_text(build / ".tamberol/manifest.json", bytes);

    StateFile s;
    s.install_id = new_install_id();
    // Holds the hash of the same bytes that were stored as the manifest, so record and file agree
    // until a test rewrites the file.
    s.channels["live"].installed = BuildRecord{"1.0.0_1", "live", "1.0.0", 1, sha256_of(bytes), kNow};
    state = std::make_unique<StateStore>(dirs.state_file(), s);
    accounts::AccountStoreOptions options;
    options.file_only = true;
    accounts = accounts::load_accounts(dirs, options);
    registry = load_instances(dirs);
    // The callback captures this, so a test that starts a game has to wait for it to exit before
    // the fixture goes away.
    registry->set_exit_callback(std::make_shared<const ExitCallback>([this](const GameExit& e) { exited.set_value(e); }));
  }

  PlayServices services() { return PlayServices{*state, dirs, keys, *accounts, registry, "0.2.1", clock}; }

  // Stores the session and then the account, using a token made from the id so that the game's log
  // shows whose session arrived. last_used_at starts at 1, which lets a test see whether a launch
  // touched the account.
  void sign_in(const std::string& id, std::optional<std::string> expires_at = std::nullopt) {
    ASSERT_TRUE(credentials::store_session(accounts->sessions(), id, "token-of-" + id));
    accounts::Account a;
    a.id = id;
    a.display_name = "Name " + id;
    a.last_used_at = 1;
    a.expires_at = std::move(expires_at);
    a.storage = credentials::SessionStorage::file;
    ASSERT_TRUE(accounts->save_account(a));
  }

  // Whether sign-in is required follows from login_url being set. A null pointer in place of a
  // configuration is a separate case.
  static RemoteConfig config(bool with_login, bool maintenance = false) {
    RemoteConfig c;
    c.channel = "live";
    if (with_login) c.login_url = "https://login.tamberol.localhost/v1/login";
    c.maintenance.active = maintenance;
    return c;
  }

  // Waits for the game to exit before reading, so the log is complete.
  std::string game_log() {
    auto f = exited.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return read_text(f.get().log_path);
  }

  // An unexpected start is waited for as well, so no program outlives the test; the word returned
  // then fails the comparison.
  std::string refusal(const RemoteConfig* c) {
    auto r = start_game("live", services(), c);
    if (r) {
      game_log();
      return "started";
    }
    return r.error().code;
  }
};

// Spoils more than one thing at a time to fix the order of the checks: installed at all, then
// maintenance, then the files.
TEST_F(PlayGateTest, RefusesInOrder) {
  const RemoteConfig maint = config(true, true);
  // Not installed beats maintenance.
  auto none = start_game("beta", services(), &maint);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "not_installed");
  EXPECT_EQ(none.error().message, "The game is not installed yet.");

  // Maintenance is reported before any file is looked at.
  fs::remove(build / "data/level.pak");
  auto down = start_game("live", services(), &maint);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, "maintenance");
  EXPECT_EQ(down.error().kind, ErrorKind::unavailable);
  EXPECT_EQ(down.error().message, "The game is down for maintenance.");
  RemoteConfig with_message = maint;
  // A message that is set but empty is passed on as it is; the standard sentence is used only when
  // none was set, as in the call before.
  with_message.maintenance.message = "";
  EXPECT_EQ(start_game("live", services(), &with_message).error().message, "");

  // The same missing file now comes to light, since without a configuration there is no
  // maintenance to report first. The details name the file.
  auto missing = start_game("live", services(), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "build_damaged");
  EXPECT_EQ(missing.error().kind, ErrorKind::not_installed);
  EXPECT_EQ(missing.error().message, "Some game files are missing or damaged. Run a repair.");
  EXPECT_EQ(missing.error().details, "data/level.pak");
}

TEST_F(PlayGateTest, DamagedFilesAndManifest) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string details_prefix;
  };
  // The cases run in this order on one build, and nothing is repaired in between. The first leaves
  // 9 bytes where the manifest says 10. The link case needs remove_all because a folder is still
  // in the way, and its target holds the right bytes, so it is refused for being a link. The last
  // one finds that link still there yet reports the manifest, so the manifest is checked before
  // the files.
  const Case cases[] = {
      {"one byte short", [&] { write_text(build / "data/level.pak", "level dat"); }, "data/level.pak"},
      {"folder in its place",
       [&] {
         fs::remove(build / "data/level.pak");
         fs::create_directories(build / "data/level.pak");
       },
       "data/level.pak"},
      {"symbolic link",
       [&] {
         fs::remove_all(build / "data/level.pak");
         write_text(tmp / "elsewhere", "level data");
         fs::create_symlink(tmp / "elsewhere", build / "data/level.pak");
       },
       "data/level.pak"},
      {"manifest no longer verifies", [&] { write_text(build / ".tamberol/manifest.json", "{}"); },
       "Downloaded data failed verification."},
  };
  for (const auto& c : cases) {
    c.damage();
    auto r = start_game("live", services(), nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "build_damaged") << c.name;
    EXPECT_TRUE(r.error().details.starts_with(c.details_prefix)) << c.name << ": " << r.error().details;
  }
  // None of the refusals may leave a game registered as running.
  EXPECT_TRUE(registry->has_no_running_instances());
}

TEST_F(PlayGateTest, SessionModes) {
  const RemoteConfig login = config(true);
  EXPECT_EQ(refusal(&login), "sign_in_required");
  // An account that was signed in and then deleted must count the same as no account at all.
  sign_in("gone");
  ASSERT_TRUE(accounts->delete_account("gone"));
  EXPECT_EQ(refusal(&login), "sign_in_required");

  // No configuration and nobody selected: plays without a session.
  auto anonymous = start_game("live", services(), nullptr);
  ASSERT_TRUE(anonymous);
  EXPECT_FALSE(anonymous->account_id);
  EXPECT_EQ(game_log().find("TAMBEROL_SESSION_TOKEN"), std::string::npos);
}

TEST_F(PlayGateTest, ExpiredSessionIsRefused) {
  // No configuration is passed, yet the selected account's session is still examined: the expired
  // one stops the launch instead of being dropped for a start without a session.
  sign_in("old", "2020-01-01T00:00:00Z");
  auto r = start_game("live", services(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "session_expired");
  EXPECT_EQ(r.error().kind, ErrorKind::auth);
  EXPECT_EQ(r.error().message, "Your session expired. Sign in again.");
}

TEST_F(PlayGateTest, SignedInLaunchCarriesTheSessionAndTouchesTheAccount) {
  sign_in("acc-1", "2099-01-01T00:00:00Z");
  const RemoteConfig login = config(true);
  auto r = start_game("live", services(), &login);
  ASSERT_TRUE(r) << error_text(r.error());
  EXPECT_EQ(r->account_id, "acc-1");
  EXPECT_EQ(r->account_name, "Name acc-1");
  const std::string log = game_log();
  EXPECT_NE(log.find("env: TAMBEROL_SESSION_TOKEN=token-of-acc-1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("env: TAMBEROL_ACCOUNT_ID=acc-1\n"), std::string::npos);
  // Above the 1 that sign_in stored, so the launch updated the account.
  EXPECT_GT(accounts->find_account("acc-1")->last_used_at, 1);
}

// A configuration without a sign-in address differs from having none: here the selected account is
// left out, so the game gets no token and the account is not touched.
TEST_F(PlayGateTest, ConfigurationWithoutSignInIgnoresTheSelectedAccount) {
  sign_in("acc-2");
  const RemoteConfig no_login = config(false);
  auto r = start_game("live", services(), &no_login);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->account_id);
  EXPECT_EQ(game_log().find("TAMBEROL_SESSION_TOKEN"), std::string::npos);
  EXPECT_EQ(accounts->find_account("acc-2")->last_used_at, 1);
}

TEST_F(PlayGateTest, FailedLaunchDoesNotTouchTheAccount) {
  sign_in("acc-3");
  fs::remove(build / "bin/game");
  // Same size, but not a program the system can run.
  write_text(build / "bin/game", std::string(payload.files[0].size, 'x'));
  auto r = start_game("live", services(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "launch_failed");
  // Still the value from sign_in: the account is updated only when the game really started.
  EXPECT_EQ(accounts->find_account("acc-3")->last_used_at, 1);
}

}  // namespace
}  // namespace tamberol::core
