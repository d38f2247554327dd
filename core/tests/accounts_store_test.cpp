/*
 * Tests the account store against real files in a temporary folder, with a fake keychain and a
 * clock that the tests set by hand. Most tests act on one store and then load a second one from
 * the same folder, which shows what really reached accounts.json and not just memory. Others
 * prepare the file first, to cover unknown keys, damaged content and failing reads or writes. Two
 * stores open at once stand for two launchers sharing the folder.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/accounts/account_store.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using core::DataDirs;
using core::accounts::Account;
using core::accounts::AccountStore;
using core::accounts::AccountStoreOptions;
using core::accounts::load_accounts;
using core::credentials::SessionStorage;

// Time stands still until a test assigns now, so the stamps can be compared exactly.
class FixedClock final : public core::Clock {
 public:
  int64_t unix_ms() const override { return now; }
  std::chrono::steady_clock::time_point monotonic() const override { return {}; }
  int64_t now = 1'700'000'000'000;
};

Account account(std::string id, int64_t used = 1000, SessionStorage storage = SessionStorage::keychain) {
  return Account{id, "Name of " + id, used, std::nullopt, storage};
}

// Keeps the order of the list, so comparing the ids checks the accounts' positions as well as
// their presence.
std::vector<std::string> ids(const std::vector<Account>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

class Accounts : public ::testing::Test {
 protected:
  // Each call gives a new store built from the file as it is now, while the keychain and clock are
  // shared with the stores loaded before.
  std::shared_ptr<AccountStore> load() {
    return load_accounts(dirs, AccountStoreOptions{.keychain = keychain, .clock = clock, .read = nullptr});
  }
  // Makes every later write of accounts.json fail: a folder that cannot be replaced by a file.
  void block_accounts_file() {
    // The file has to go first, because create_directories cannot make a folder below a regular
    // file.
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
  }

  // The order of these members matters: they are initialized from top to bottom, and dirs is built
  // from dir, file from dirs.
  TempDir dir;
  DataDirs dirs = DataDirs::from_root(dir / "root");
  fs::path file = dirs.accounts_file();
  std::shared_ptr<FakeCredentialStore> keychain = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
};

TEST_F(Accounts, NoFileMeansAnEmptyStoreAndNothingWritten) {
  auto store = load();
  EXPECT_TRUE(store->clone_accounts().empty());
  EXPECT_EQ(store->selected_account_id(), std::nullopt);
  EXPECT_EQ(store->selected_account(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Accounts, SavesThePrettyFileReadableByTheUserOnly) {
  auto store = load();
  Account a = account("alice", 5);
  a.expires_at = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(store->save_account(a).has_value());
  ASSERT_TRUE(store->save_account(account("bob", 7, SessionStorage::file)).has_value());
  EXPECT_EQ(read_text(file), R"({
  "selected": "bob",
  "accounts": [
    {
      "id": "alice",
      "display_name": "Name of alice",
      "last_used_at": 5,
      "expires_at": "2030-01-01T00:00:00Z",
      "storage": "keychain"
    },
    {
      "id": "bob",
      "display_name": "Name of bob",
      "last_used_at": 7,
      "expires_at": null,
      "storage": "file"
    }
  ]
})");
  // The mask keeps the nine permission bits; 0600 is read and write for the owner and nothing for
  // group or others.
  EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()) & 0777, 0600u);
  EXPECT_EQ(load()->clone_accounts(), store->clone_accounts());
}

TEST_F(Accounts, ReadsWhatItNeedsAndDropsUnknownKeysOnTheNextSave) {
  fs::create_directories(dirs.root);
  // With no accounts key the list is empty, yet the file is accepted. The selected id is kept as
  // written even though it matches no account, so the id is "ghost" while the account is none.
  write_text(file, R"({"selected": "ghost", "extra": 1})");
  auto store = load();
  EXPECT_TRUE(store->clone_accounts().empty());
  EXPECT_EQ(store->selected_account_id(), "ghost");
  EXPECT_EQ(store->selected_account(), std::nullopt);

  // Unknown keys stand at both levels here, colour inside an account and later beside the list.
  // The entry has no expires_at, which is read as none, and a negative last_used_at is accepted.
  write_text(file, R"({"accounts": [{"id": "a", "display_name": "A", "last_used_at": -3, "storage": "file",
                       "colour": "red"}], "selected": null, "later": {}})");
  store = load();
  ASSERT_EQ(store->clone_accounts().size(), 1u);
  EXPECT_EQ(store->clone_accounts()[0], (Account{"a", "A", -3, std::nullopt, SessionStorage::file}));
  // Touching an id that is not there still writes the file, now without the unknown keys.
  store->touch_account("nobody");
  const std::string saved = read_text(file);
  EXPECT_EQ(saved.find("colour"), std::string::npos);
  EXPECT_EQ(saved.find("later"), std::string::npos);
  EXPECT_EQ(load()->clone_accounts(), store->clone_accounts());
}

TEST_F(Accounts, AnUnusableFileIsSetAsideAndTheStoreStartsEmpty) {
  const std::string good = R"({"id": "a", "display_name": "A", "last_used_at": 1, "storage": "file"})";
  // Each text breaks one rule. The stamp 9223372036854775808 is one more than an int64_t can hold,
  // and the case built from good is a valid document followed by a second one, so it is the
  // trailing text that is refused.
  const struct {
    std::string text;
    std::string error;  // part of the logged reader error
  } cases[] = {
      {R"({"accounts": [{"id": "a", "display_name": "A", "last_used_at": 1, "storage": "cloud"}]})",
       "unknown variant"},
      {R"({"accounts": [{"id": "a", "display_name": "A", "last_used_at": 1}]})", "missing field `storage`"},
      {R"({"accounts": [{"id": "a", "id": "b", "display_name": "A", "last_used_at": 1, "storage": "file"}]})",
       "duplicate field `id`"},
      {R"({"accounts": [{"id": "a", "display_name": "A", "last_used_at": 9223372036854775808, "storage": "file"}]})",
       "expected i64"},
      {R"({"accounts": ["a"]})", "expected struct Account"},
      {R"(["a"])", "struct AccountsFile"},
      {R"({"accounts": [)" + good + "]} {}", "trailing characters"},
      {"not json", "invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from an empty folder keeps a file set aside by an earlier case from satisfying the
    // quarantine check of this one.
    fs::remove_all(dirs.root);
    fs::create_directories(dirs.root);
    write_text(file, c.text);
    LogCapture logs;
    auto store = load();
    EXPECT_TRUE(store->clone_accounts().empty());
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(logs.lines_of("tamberol_core::fsutil").size(), 1u);
    EXPECT_NE(logs.lines_of("tamberol_core::fsutil")[0].find(c.error), std::string::npos)
        << logs.lines_of("tamberol_core::fsutil")[0];
    bool quarantined = false;
    for (const auto& e : fs::directory_iterator(dirs.root)) {
      // The name has more after this prefix, so the folder is searched for it instead of testing
      // one fixed path.
      quarantined |= e.path().filename().string().starts_with("accounts.corrupt-");
    }
    EXPECT_TRUE(quarantined);
  }
}

TEST_F(Accounts, SigningInAgainMovesTheAccountToTheEndAndSelectsIt) {
  fs::create_directories(dirs.root);
  // Two entries with one id, as a hand-edited file may have: both go.
  write_text(file, R"({"selected": "b", "accounts": [
    {"id": "a", "display_name": "A1", "last_used_at": 1, "storage": "file"},
    {"id": "b", "display_name": "B", "last_used_at": 1, "storage": "file"},
    {"id": "a", "display_name": "A2", "last_used_at": 1, "storage": "file"}]})");
  auto store = load();
  // With a duplicated id the lookup returns the first entry, A1 and not A2.
  EXPECT_EQ(store->find_account("a")->display_name, "A1");
  ASSERT_TRUE(store->save_account(account("a", 50)).has_value());
  // The list was a, b, a. Saving takes out both old entries for a and appends the new one, which
  // leaves b, a.
  EXPECT_EQ(ids(store->clone_accounts()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(store->selected_account(), account("a", 50));
  EXPECT_EQ(store->find_account("A"), std::nullopt);  // ids compare byte for byte
}

TEST_F(Accounts, TouchStampsTheFirstMatchWithTheClock) {
  auto store = load();
  ASSERT_TRUE(store->save_account(account("a", 1)).has_value());
  clock->now = 1'800'000'000'123;
  store->touch_account("a");
  EXPECT_EQ(store->find_account("a")->last_used_at, 1'800'000'000'123);
  EXPECT_EQ(load()->find_account("a")->last_used_at, 1'800'000'000'123);
}

TEST_F(Accounts, SelectingNeedsAKnownAccountAndNoIdClearsTheSelection) {
  auto store = load();
  ASSERT_TRUE(store->save_account(account("a")).has_value());
  ASSERT_TRUE(store->save_account(account("b")).has_value());
  // The raw text is kept so that the check after the refused selection shows the file unchanged
  // byte for byte.
  const std::string before = read_text(file);

  auto unknown = store->set_selected_account("zed");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), (core::Error{core::ErrorKind::auth, "unknown_account", "That account is not signed in.",
                                          "", false}));
  EXPECT_EQ(read_text(file), before);

  ASSERT_TRUE(store->set_selected_account("a").has_value());
  EXPECT_EQ(load()->selected_account_id(), "a");
  ASSERT_TRUE(store->set_selected_account(std::nullopt).has_value());
  EXPECT_EQ(store->selected_account_id(), std::nullopt);
  EXPECT_EQ(load()->selected_account_id(), std::nullopt);
}

TEST_F(Accounts, DeletingRemovesTheSessionTheAccountAndItsSelection) {
  auto store = load();
  ASSERT_TRUE(store->save_account(account("a")).has_value());
  ASSERT_TRUE(store->save_account(account("b")).has_value());
  // The tokens are put straight into the fake keychain, so that the deletion has something to
  // remove and a neighbour to leave alone.
  keychain->secrets = {{"a", "tok-a"}, {"b", "tok-b"}};

  ASSERT_TRUE(store->delete_account("b").has_value());
  EXPECT_EQ(keychain->secret_of("b"), std::nullopt);
  EXPECT_EQ(keychain->secret_of("a"), "tok-a");
  EXPECT_EQ(ids(store->clone_accounts()), std::vector<std::string>{"a"});
  // Account b was selected because it was saved last. Deleting it leaves no selection; the
  // remaining account a does not take its place.
  EXPECT_EQ(store->selected_account_id(), std::nullopt);
  EXPECT_EQ(load()->clone_accounts(), store->clone_accounts());

  ASSERT_TRUE(store->set_selected_account("a").has_value());
  // Deleting an id that is not the selected one leaves the selection as it is, and an unknown id
  // is a success, not an error.
  ASSERT_TRUE(store->delete_account("someone-else").has_value());
  EXPECT_EQ(store->selected_account_id(), "a");
}

TEST_F(Accounts, DeletingAnUnknownIdTouchesNothing) {
  auto store = load();
  ASSERT_TRUE(store->delete_account("nobody").has_value());
  // An unknown id must not reach the keychain at all, nor create the secrets folder or
  // accounts.json as a side effect.
  EXPECT_EQ(keychain->delete_calls, 0);
  EXPECT_FALSE(fs::exists(dirs.secrets));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Accounts, TwoLaunchersSignInAndOutWithoutLosingEachOthersAccounts) {
  // Both stores are loaded before either one saves, so each starts with an empty list in memory
  // and has to pick up the other's account from the file.
  auto a = load();
  auto b = load();
  ASSERT_TRUE(a->save_account(account("alice")).has_value());
  ASSERT_TRUE(b->save_account(account("bob")).has_value());  // B had not seen Alice sign in
  EXPECT_EQ(ids(b->clone_accounts()), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(b->selected_account_id(), "bob");

  // The first reload takes in bob and reports a change; the second finds the same content and
  // reports none.
  EXPECT_TRUE(a->reload());
  EXPECT_FALSE(a->reload());
  EXPECT_EQ(ids(a->clone_accounts()), (std::vector<std::string>{"alice", "bob"}));
  ASSERT_TRUE(a->delete_account("bob").has_value());
  // Store b still has bob in memory at this point. Its selection has to work on the file's current
  // list, since saving its own would bring the deleted account back.
  ASSERT_TRUE(b->set_selected_account("alice").has_value());
  for (const auto& store : {a, b}) {
    store->reload();
    EXPECT_EQ(ids(store->clone_accounts()), std::vector<std::string>{"alice"});
    EXPECT_EQ(store->selected_account_id(), "alice");
  }
  EXPECT_EQ(ids(load()->clone_accounts()), std::vector<std::string>{"alice"});
}

TEST_F(Accounts, AFailedSaveLeavesMemoryAsItWas) {
  auto store = load();
  ASSERT_TRUE(store->save_account(account("a")).has_value());
  keychain->secrets["a"] = "tok-a";
  const auto before = store->clone_accounts();
  // From here on each write of accounts.json fails, so the three changes below must return errors
  // and leave the list and the selection alone.
  block_accounts_file();

  auto saved = store->save_account(account("b"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().details.starts_with(file.string() + ": ")) << saved.error().details;
  EXPECT_FALSE(store->set_selected_account(std::nullopt).has_value());
  EXPECT_FALSE(store->delete_account("a").has_value());
  EXPECT_EQ(store->clone_accounts(), before);
  EXPECT_EQ(store->selected_account_id(), "a");
  EXPECT_EQ(keychain->secret_of("a"), std::nullopt);  // the session went before the save failed

  LogCapture logs;
  clock->now += 5;
  // touch_account gives its caller no result, so a failed save shows up only as the one warning in
  // the log, and the old stamp stays in memory.
  store->touch_account("a");
  EXPECT_EQ(store->clone_accounts(), before);
  const auto lines = logs.lines_of("tamberol_core::accounts");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN could not update account usage: ")) << lines[0];
}

TEST_F(Accounts, AFileThatCannotBeReadIsNeverOverwritten) {
  fs::create_directories(dirs.root);
  const std::string kept = R"({"selected": "a", "accounts": []})";
  write_text(file, kept);
  LogCapture logs;
  auto store = load_accounts(dirs, AccountStoreOptions{
                                       .keychain = keychain,
                                       .clock = clock,
                                       .read = [](const fs::path&) -> core::platform::OsResult<std::string> {
                                         // The reader fails for every path although the file on
                                         // disk is good, which separates "cannot be read" from
                                         // "damaged": such a file must be neither set aside nor
                                         // replaced.
                                         return std::unexpected(core::platform::OsError::from_errno(5));
                                       },
                                   });
  // Loading still yields a store, empty and with one logged line. The save after it has to fail,
  // because writing this empty list plus b would wipe out accounts that could not be read.
  EXPECT_TRUE(store->clone_accounts().empty());
  EXPECT_EQ(logs.lines_of("tamberol_core::accounts").size(), 1u);
  auto saved = store->save_account(account("b"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "io");
  EXPECT_TRUE(store->clone_accounts().empty());
  EXPECT_EQ(read_text(file), kept);
}

}  // namespace
}  // namespace tamberol::testing
