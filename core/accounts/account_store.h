#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/accounts_file.h"
#include "core/credentials/session_storage.h"
#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/shared_file.h"
#include "core/platform/file.h"
#include "core/timeutil/clock.h"

namespace tamberol::core::accounts {

// The accounts signed in on this computer and which one is selected, shared by everyone who needs them.
// Every change is made to accounts.json as it is on disk then, under the file's own lock (which other
// launchers on the data folder take too), and reaches memory only once saved, so a failed save leaves both
// as they were and another launcher's accounts are never written over. Readers get copies of memory.
class AccountStore {
 public:
  // read is how accounts.json is read (null: from the file system). A file that exists but cannot be read
  // makes every change fail, so the accounts in it are never overwritten by this session's list.
  AccountStore(std::filesystem::path accounts_path, credentials::SessionVault sessions,
               std::shared_ptr<const Clock> clock, AccountsFile initial, ReadFileFn read = {});

  const std::filesystem::path& path() const { return path_; }
  const credentials::SessionVault& sessions() const { return sessions_; }
  const Clock& clock() const { return *clock_; }

  // Replaces every account with the same id by this one, appended at the end, and selects it.
  Status save_account(const Account& account);
  // Stamps the account's last use with the current time; a failed save is only logged.
  void touch_account(std::string_view id);
  // Selects an account that is in the list, or clears the selection. lock_wait (here and below) is how long
  // another holder of the file's lock is waited for before busy.
  Status set_selected_account(const std::optional<std::string>& id,
                              std::chrono::milliseconds lock_wait = kSharedFileWait);
  // Removes the account's session, then the account (and the selection when it named it). Unknown ids
  // change nothing.
  Status delete_account(std::string_view id, std::chrono::milliseconds lock_wait = kSharedFileWait);

  // Takes in accounts.json as it is on disk now (another launcher may have signed in or out); true when
  // memory changed. A missing, unreadable or damaged file leaves memory as it is.
  bool reload();

  std::optional<Account> find_account(std::string_view id) const;
  std::optional<Account> selected_account() const;
  std::optional<std::string> selected_account_id() const;
  std::vector<Account> clone_accounts() const;

 private:
  Status update(const std::function<void(AccountsFile&)>& change,
                std::chrono::milliseconds lock_wait = kSharedFileWait);
  bool replace(AccountsFile file);
  AccountsFile clone_file() const;

  std::filesystem::path path_;
  credentials::SessionVault sessions_;
  std::shared_ptr<const Clock> clock_;
  ReadFileFn read_;
  mutable std::mutex mutex_;
  AccountsFile file_;
};

struct AccountStoreOptions {
  bool file_only = false;                                   // tokens go straight to files
  std::shared_ptr<credentials::CredentialStore> keychain;   // null: the system's credential store
  std::shared_ptr<const Clock> clock;                       // null: the system clock
  // How accounts.json is read, at start and before every change; null: from the file system.
  ReadFileFn read;
};

// The store for dirs.root / "accounts.json". Never fails: a missing file gives an empty store, a file
// that does not parse is quarantined and gives an empty store.
std::shared_ptr<AccountStore> load_accounts(const DataDirs& dirs, AccountStoreOptions options = {});

}  // namespace tamberol::core::accounts
