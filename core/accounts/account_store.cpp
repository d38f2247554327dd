/*
 * Keeps the list of signed-in accounts in memory and in a file that several launchers may share.
 * Changes go through update(), which locks the file, rereads it, applies the change to that copy,
 * saves it and then swaps it into memory. A mutex guards the list in memory and is held just for a
 * comparison, swap or copy, not during file work, so readers do not wait for the disk; they get
 * copies. Sessions live apart in a vault, and load_accounts() puts the whole together at start.
 */
#include "core/accounts/account_store.h"

#include <algorithm>

#include "core/credentials/secret_service.h"
#include "core/fsutil/files.h"
#include "core/log/log.h"

namespace tamberol::core::accounts {
namespace {

auto accounts_log() { return log::get("tamberol_core::accounts"); }

void remove_id(std::vector<Account>& list, std::string_view id) {
  std::erase_if(list, [&](const Account& a) { return a.id == id; });
}

}  // namespace

AccountStore::AccountStore(std::filesystem::path accounts_path, credentials::SessionVault sessions,
                           std::shared_ptr<const Clock> clock, AccountsFile initial, ReadFileFn read)
    : path_(std::move(accounts_path)),
      sessions_(std::move(sessions)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      read_(std::move(read)),
      file_(std::move(initial)) {}

// Returns true just when the content differs, which is how reload() tells its caller whether
// anything changed.
bool AccountStore::replace(AccountsFile file) {
  std::lock_guard lock(mutex_);
  if (file == file_) return false;
  file_ = std::move(file);
  return true;
}

AccountsFile AccountStore::clone_file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

// The file lock is held until the function returns, so no other launcher that takes it can save
// between the read and the write. `change` runs without mutex_ held and works on a private copy.
Status AccountStore::update(const std::function<void(AccountsFile&)>& change, std::chrono::milliseconds lock_wait) {
  auto lock = TRY(lock_shared_file(path_, lock_wait));
  auto disk = read_disk_copy<AccountsFile>(path_, read_);
  // Leaves before anything is written: saving memory's list over a file that could not be read
  // might lose accounts in it.
  if (disk.unreadable) return fail(std::move(*disk.unreadable));
  if (disk.corrupt) quarantine_file(path_, *disk.corrupt);
  // What another launcher saved is what this change applies to; without a file, memory's list is written.
  if (disk.value) replace(*disk.value);
  AccountsFile copy = disk.value ? std::move(*disk.value) : clone_file();
  change(copy);
  // Saved before memory is replaced, so a failed save does not leave a change in memory that the
  // file lacks.
  TRY_VOID(save_accounts(path_, copy));
  replace(std::move(copy));
  return {};
}

// False covers three cases: the lock was not obtained, the file gave no usable list, or the list
// is the same as before. A damaged file is left in place here.
bool AccountStore::reload() {
  auto lock = lock_shared_file(path_);
  if (!lock) return false;
  auto disk = read_disk_copy<AccountsFile>(path_, read_);
  return disk.value && replace(std::move(*disk.value));
}

Status AccountStore::save_account(const Account& account) {
  return update([&](AccountsFile& f) {
    // Replaces an entry with the same id and puts it at the end: saving A into [A, B] gives [B,
    // A], with A selected.
    remove_id(f.accounts, account.id);
    f.accounts.push_back(account);
    f.selected = account.id;
  });
}

// The time is taken before the wait for the lock, so it marks the use and not the save. An id that
// is no longer listed changes no entry, and a failure is just logged.
void AccountStore::touch_account(std::string_view id) {
  const int64_t now = clock_->unix_ms();
  auto saved = update([&](AccountsFile& f) {
    auto it = std::find_if(f.accounts.begin(), f.accounts.end(), [&](const Account& a) { return a.id == id; });
    if (it != f.accounts.end()) it->last_used_at = now;
  });
  if (!saved) accounts_log()->warn("could not update account usage: {}", error_text(saved.error()));
}

// No id clears the selection. A given id is checked against the list in memory before the file is
// locked.
Status AccountStore::set_selected_account(const std::optional<std::string>& id, std::chrono::milliseconds lock_wait) {
  if (id && !find_account(*id)) {
    return fail(Error{ErrorKind::auth, "unknown_account", "That account is not signed in.", "", false});
  }
  return update([&](AccountsFile& f) { f.selected = id; }, lock_wait);
}

Status AccountStore::delete_account(std::string_view id, std::chrono::milliseconds lock_wait) {
  auto account = find_account(id);
  // Deleting an unknown account counts as success, so the call can be repeated.
  if (!account) return {};
  // The session goes first and outside the lock: the credential store may take its time.
  credentials::delete_session(sessions_, account->id, account->storage);
  return update([&](AccountsFile& f) {
    remove_id(f.accounts, id);
    if (f.selected == id) f.selected.reset();
  }, lock_wait);
}

// Returns a copy because a pointer into the list could dangle once the mutex is released and
// replace() runs.
std::optional<Account> AccountStore::find_account(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const Account& a : file_.accounts) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

// Empty also when the selected id has no matching account, whereas selected_account_id() still
// returns that id.
std::optional<Account> AccountStore::selected_account() const {
  std::lock_guard lock(mutex_);
  if (!file_.selected) return std::nullopt;
  for (const Account& a : file_.accounts) {
    if (a.id == *file_.selected) return a;
  }
  return std::nullopt;
}

std::optional<std::string> AccountStore::selected_account_id() const {
  std::lock_guard lock(mutex_);
  return file_.selected;
}

std::vector<Account> AccountStore::clone_accounts() const {
  std::lock_guard lock(mutex_);
  return file_.accounts;
}

std::shared_ptr<AccountStore> load_accounts(const DataDirs& dirs, AccountStoreOptions options) {
  credentials::SessionVault sessions{dirs.secrets, options.file_only, std::move(options.keychain)};
  // The system's store is used just when the caller supplied none and did not ask for file-only
  // mode.
  if (!sessions.keychain && !sessions.file_only) sessions.keychain = credentials::system_credential_store();

  const auto path = dirs.accounts_file();
  // A damaged file is set aside only under the lock: another launcher may be putting a good one in its place.
  auto lock = lock_shared_file(path);
  // The file is read even if the lock was not obtained; the lock then decides only whether a
  // damaged file may be moved.
  auto disk = read_disk_copy<AccountsFile>(path, options.read);
  if (disk.corrupt && lock) quarantine_file(path, *disk.corrupt);
  if (disk.unreadable) {
    accounts_log()->warn("could not read the accounts ({}); they are kept as they are and no account change "
                         "will be saved while they cannot be read",
                         error_text(*disk.unreadable));
  }
  // Without a usable file the store starts with an empty list.
  return std::make_shared<AccountStore>(path, std::move(sessions), std::move(options.clock),
                                        disk.value ? std::move(*disk.value) : AccountsFile{}, std::move(options.read));
}

}  // namespace tamberol::core::accounts
