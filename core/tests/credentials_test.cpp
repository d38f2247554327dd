/*
 * Checks how session tokens are stored, read and deleted, either in the system keychain or in a
 * private file for each account. store_session reports which of the two it used, and the later
 * read or delete must be given that answer. One fixture runs the real Secret Service client
 * without a bus to reach; the other puts a fake keychain behind two vaults that share one folder.
 * Each test works in its own temporary folder and inspects the files, their modes and the log.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/credentials/secret_service.h"
#include "core/credentials/session_storage.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using core::credentials::SecretServiceStore;
using core::credentials::SessionStorage;
using core::credentials::SessionVault;
using core::credentials::token_file_name;

constexpr const char* kAccounts = "tamberol_core::accounts";

// Looks at the path itself and not at the target of a link. The mask keeps the permission bits
// together with the set-id and sticky bits, so a stray special bit would make a comparison fail
// too.
unsigned mode_of(const fs::path& p) {
  return static_cast<unsigned>(fs::symlink_status(p).permissions()) & 07777;
}

// Sorted because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The real Secret Service client with no session bus to talk to: what a desktop without a keyring sees.
class NoSessionBus : public ::testing::Test {
 protected:
  // Runs once, before the first test of this suite creates its client. The environment belongs to
  // the process, so the change also holds for suites that run later; SessionFiles is not affected,
  // since its keychain is a fake.
  static void SetUpTestSuite() {
    // An address that cannot connect, so D-Bus neither finds a bus nor autolaunches one.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamberol-test-bus", 1);
    unsetenv("DISPLAY");
  }

  TempDir dir;
  // Declared after dir because members are initialised in order and the path is built from it.
  // Neither "data" nor "secrets" exists yet, so storing has to create both levels.
  SessionVault vault{dir / "data" / "secrets", false, std::make_shared<SecretServiceStore>()};
};

// An unusable keychain must not stop a login: the token goes into a file with mode 0600 inside a
// folder with mode 0700. The user is told once, and the token itself must not appear in that
// warning.
TEST_F(NoSessionBus, StoringFallsBackToAPrivateFileWithOneWarning) {
  LogCapture logs;
  auto stored = store_session(vault, "alice", "tok-123");
  ASSERT_TRUE(stored.has_value()) << core::error_text(stored.error());
  EXPECT_EQ(*stored, SessionStorage::file);

  const auto lines = logs.lines_of(kAccounts);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN system keychain unavailable (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); storing the session in a private file")) << lines[0];
  EXPECT_EQ(lines[0].find("tok-123"), std::string::npos);

  // The name is written out in full because it is how a stored session is found again. If the way
  // it is derived from the id changed, files already on disk would no longer be found.
  const auto file = vault.secrets_dir / "2bd806c97f0e00af1a1fc3328fa763a9.token";
  EXPECT_EQ(token_file_name(vault.secrets_dir, "alice"), file);
  EXPECT_EQ(read_text(file), "tok-123");
  EXPECT_EQ(mode_of(vault.secrets_dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(vault.secrets_dir), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(read_session_token(vault, "alice", SessionStorage::file).value_or("<error>"), "tok-123");
}

// A keychain that cannot be reached is reported as an error of its own and not as session_missing,
// so a caller can tell a broken keychain from an account without a session. The details come from
// the client and are only required not to be empty.
TEST_F(NoSessionBus, ReadingAKeychainAccountIsAKeychainError) {
  auto token = read_session_token(vault, "alice", SessionStorage::keychain);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().code, "keychain_error");
  EXPECT_EQ(token.error().kind, core::ErrorKind::keychain);
  EXPECT_EQ(token.error().message, "The system keychain could not be used.");
  EXPECT_FALSE(token.error().details.empty());
  EXPECT_FALSE(token.error().retryable);
}

TEST_F(NoSessionBus, DeletingAKeychainAccountWarnsAndStillRemovesItsFile) {
  // Stored before the log capture starts, so that the fallback warning of this call is not counted
  // below.
  ASSERT_TRUE(store_session(vault, "alice", "tok").has_value());
  LogCapture logs;
  delete_session(vault, "alice", SessionStorage::keychain);
  const auto lines = logs.lines_of(kAccounts);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN could not delete the keychain entry for alice: ")) << lines[0];
  EXPECT_FALSE(fs::exists(token_file_name(vault.secrets_dir, "alice")));
}

// Both vaults use the same folder and the same fake keychain and differ in the file-only flag.
// Tests use file_only to plant a token file, then act through vault to see how the keychain path
// treats it.
class SessionFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeCredentialStore> keychain = std::make_shared<FakeCredentialStore>();
  SessionVault vault{dir / "secrets", false, keychain};
  SessionVault file_only{dir / "secrets", true, keychain};
};

// Once the keychain has the new token, the file must go, or an outdated token would stay readable
// on disk.
TEST_F(SessionFiles, AWorkingKeychainTakesTheTokenAndRemovesAnOlderFile) {
  ASSERT_EQ(store_session(file_only, "alice", "old").value(), SessionStorage::file);
  LogCapture logs;
  EXPECT_EQ(store_session(vault, "alice", "new").value(), SessionStorage::keychain);
  EXPECT_EQ(keychain->secret_of("alice"), "new");
  EXPECT_FALSE(fs::exists(token_file_name(vault.secrets_dir, "alice")));
  EXPECT_TRUE(logs.lines().empty());
}

// When the keychain refuses the write, its old entry stays behind and is out of date. That is why
// reading has to use the storage that store_session returned: here the file gives "second" while
// the keychain still holds "from-before".
TEST_F(SessionFiles, AFailingKeychainLeavesItsOlderEntryAndTheFileIsReplaced) {
  keychain->secrets["alice"] = "from-before";
  keychain->fail_set = "store locked";
  LogCapture logs;
  EXPECT_EQ(store_session(vault, "alice", "first").value(), SessionStorage::file);
  EXPECT_EQ(logs.lines_of(kAccounts),
            std::vector<std::string>{"WARN system keychain unavailable (store locked); storing the session in a "
                                     "private file"});
  EXPECT_EQ(store_session(vault, "alice", "second").value(), SessionStorage::file);
  EXPECT_EQ(keychain->secret_of("alice"), "from-before");
  EXPECT_EQ(read_session_token(vault, "alice", SessionStorage::file).value_or("<error>"), "second");
  EXPECT_EQ(names_in(vault.secrets_dir).size(), 1u);  // no temporary file left
}

TEST_F(SessionFiles, FileOnlyNeverAsksTheKeychainAndLogsNothing) {
  LogCapture logs;
  EXPECT_EQ(store_session(file_only, "alice", "tok").value(), SessionStorage::file);
  EXPECT_EQ(keychain->set_calls, 0);
  EXPECT_TRUE(logs.lines().empty());
}

// The name depends on the exact spelling of the id, so alice and Alice get unrelated names and
// cannot overwrite each other's token.
TEST_F(SessionFiles, IdsThatDifferInCaseGetTheirOwnFiles) {
  ASSERT_TRUE(store_session(file_only, "alice", "lower").has_value());
  ASSERT_TRUE(store_session(file_only, "Alice", "upper").has_value());
  EXPECT_EQ(token_file_name(vault.secrets_dir, "Alice").filename(), "3bc51062973c458d5a6f2d8d64a02324.token");
  EXPECT_EQ(read_session_token(vault, "alice", SessionStorage::file).value_or("<error>"), "lower");
  EXPECT_EQ(read_session_token(vault, "Alice", SessionStorage::file).value_or("<error>"), "upper");
}

TEST_F(SessionFiles, MissingSessionsAndUnreadableFiles) {
  // Turns either outcome into one text. The prefix "token:" keeps a stored token from being
  // mistaken for an error code.
  auto code_of = [&](SessionStorage storage, const char* id) {
    auto r = read_session_token(vault, id, storage);
    return r ? "token:" + *r : r.error().code;
  };
  // Nothing stored at all, the folder included.
  EXPECT_EQ(code_of(SessionStorage::file, "alice"), "session_missing");
  EXPECT_EQ(code_of(SessionStorage::keychain, "alice"), "session_missing");

  ASSERT_TRUE(store_session(file_only, "alice", "tok").has_value());
  const auto file = token_file_name(vault.secrets_dir, "alice");
  // An empty file counts as no session, not as an empty token.
  write_text(file, "");
  EXPECT_EQ(code_of(SessionStorage::file, "alice"), "session_missing");
  // A token is handed over exactly as stored, spaces included.
  write_text(file, " tok \n");
  EXPECT_EQ(code_of(SessionStorage::file, "alice"), "token: tok \n");
  // Bytes that are not UTF-8 give an io error that names the file, so damage is told apart from a
  // missing session.
  write_text(file, std::string("\xff\xfe tok", 6));
  auto bad = read_session_token(vault, "alice", SessionStorage::file);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "io");
  EXPECT_TRUE(bad.error().details.starts_with(file.string() + ": ")) << bad.error().details;

  keychain->fail_get = "bus gone";
  auto broken = read_session_token(vault, "alice", SessionStorage::keychain);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, "keychain_error");
  EXPECT_EQ(broken.error().details, "bus gone");
}

// Reading through a link is refused, and storing replaces the link with a regular file of its own.
// The file that the link pointed to keeps its content in both cases.
TEST_F(SessionFiles, SymbolicLinksAreNeitherFollowedNorWrittenThrough) {
  ASSERT_TRUE(store_session(file_only, "alice", "tok").has_value());
  const auto file = token_file_name(vault.secrets_dir, "alice");
  const auto elsewhere = dir / "elsewhere.txt";
  write_text(elsewhere, "not a token");
  fs::remove(file);
  fs::create_symlink(elsewhere, file);

  auto read = read_session_token(vault, "alice", SessionStorage::file);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "io");

  ASSERT_EQ(store_session(file_only, "alice", "fresh").value(), SessionStorage::file);
  EXPECT_EQ(read_text(elsewhere), "not a token");
  // symlink_status is needed here, as a plain status would follow a link and report a regular file
  // even if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(read_text(file), "fresh");
}

TEST_F(SessionFiles, TheSecretsFolderMustBeTheUsersOwnRealFolder) {
  // A link in place of the folder: nothing is written where it points.
  const auto target = dir / "target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, vault.secrets_dir);
  auto linked = store_session(file_only, "alice", "tok");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().code, "io");
  EXPECT_TRUE(linked.error().details.starts_with(vault.secrets_dir.string() + ": ")) << linked.error().details;
  EXPECT_TRUE(fs::is_empty(target));
  fs::remove(vault.secrets_dir);

  // A folder of ours that others may enter is closed up.
  fs::create_directory(vault.secrets_dir);
  // Set explicitly, because the mode of a newly created folder depends on the umask.
  fs::permissions(vault.secrets_dir, fs::perms(0755));
  ASSERT_TRUE(store_session(file_only, "alice", "tok").has_value());
  EXPECT_EQ(mode_of(vault.secrets_dir), 0700u);

  // A folder that belongs to someone else is refused.
  const std::string chown = "chown 4242 '" + vault.secrets_dir.string() + "' 2>/dev/null";
  // Without root the change of owner fails and the test ends here as skipped. This part therefore
  // has to stay last, after the checks that any user can run.
  if (std::system(chown.c_str()) != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  auto foreign = store_session(file_only, "bob", "tok");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().code, "permission_denied");
  EXPECT_FALSE(fs::exists(token_file_name(vault.secrets_dir, "bob")));
}

TEST_F(SessionFiles, ASecretsFolderThatCannotBeCreatedNamesTheFolder) {
  write_text(dir / "blocker", "a file where a folder should be");
  // A regular file in the path makes creating the folder fail for root as well. The vault needs no
  // keychain because it is file-only.
  SessionVault blocked{dir / "blocker" / "secrets", true, nullptr};
  auto r = store_session(blocked, "alice", "tok");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().details.starts_with(blocked.secrets_dir.string() + ": ")) << r.error().details;
}

// Deleting a keychain account also removes a token file left from an earlier fallback, even if the
// keychain reports a failure. The failure is logged, and no token stays behind on disk.
TEST_F(SessionFiles, DeletingRemovesTheFileWhateverTheKeychainSays) {
  for (bool keychain_fails : {false, true}) {
    SCOPED_TRACE(keychain_fails);
    keychain->fail_delete.reset();
    if (keychain_fails) keychain->fail_delete = "denied";
    // Stored again in each round, since the previous round deleted the file.
    ASSERT_TRUE(store_session(file_only, "alice", "tok").has_value());
    LogCapture logs;
    delete_session(vault, "alice", SessionStorage::keychain);  // no keychain entry: silent unless it fails
    EXPECT_FALSE(fs::exists(token_file_name(vault.secrets_dir, "alice")));
    if (keychain_fails) {
      EXPECT_EQ(logs.lines_of(kAccounts),
                std::vector<std::string>{"WARN could not delete the keychain entry for alice: denied"});
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
  // A file account never touches the keychain.
  const int before = keychain->delete_calls;
  delete_session(vault, "alice", SessionStorage::file);
  EXPECT_EQ(keychain->delete_calls, before);
}

}  // namespace
}  // namespace tamberol::testing
