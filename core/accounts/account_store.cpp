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
                           std::shared_ptr<const Clock> clock, AccountsFile initial, std::optional<Error> load_problem)
    : path_(std::move(accounts_path)),
      sessions_(std::move(sessions)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      load_problem_(std::move(load_problem)),
      file_(std::move(initial)) {}

template <typename Change>
Status AccountStore::update(Change&& change) {
  std::lock_guard lock(mutex_);
  if (load_problem_) return fail(*load_problem_);
  AccountsFile copy = file_;
  change(copy);
  TRY_VOID(save_accounts(path_, copy));
  file_ = std::move(copy);
  return {};
}

Status AccountStore::save_account(const Account& account) {
  return update([&](AccountsFile& f) {
    remove_id(f.accounts, account.id);
    f.accounts.push_back(account);
    f.selected = account.id;
  });
}

void AccountStore::touch_account(std::string_view id) {
  const int64_t now = clock_->unix_ms();
  auto saved = update([&](AccountsFile& f) {
    auto it = std::find_if(f.accounts.begin(), f.accounts.end(), [&](const Account& a) { return a.id == id; });
    if (it != f.accounts.end()) it->last_used_at = now;
  });
  if (!saved) accounts_log()->warn("could not update account usage: {}", error_text(saved.error()));
}

Status AccountStore::set_selected_account(const std::optional<std::string>& id) {
  if (id && !find_account(*id)) {
    return fail(Error{ErrorKind::auth, "unknown_account", "That account is not signed in.", "", false});
  }
  return update([&](AccountsFile& f) { f.selected = id; });
}

Status AccountStore::delete_account(std::string_view id) {
  auto account = find_account(id);
  if (!account) return {};
  // The session goes first and outside the lock: the credential store may take its time.
  credentials::delete_session(sessions_, account->id, account->storage);
  return update([&](AccountsFile& f) {
    remove_id(f.accounts, id);
    if (f.selected == id) f.selected.reset();
  });
}

std::optional<Account> AccountStore::find_account(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const Account& a : file_.accounts) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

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
  if (!sessions.keychain && !sessions.file_only) sessions.keychain = credentials::system_credential_store();

  const auto path = dirs.accounts_file();
  auto bytes = options.read ? options.read(path) : read_file(path);
  AccountsFile initial;
  std::optional<Error> load_problem;
  if (bytes) {
    auto parsed = json::parse_as<AccountsFile>(*bytes);
    if (parsed) {
      initial = std::move(*parsed);
    } else {
      quarantine_file(path, parsed.error());
    }
  } else if (bytes.error().kind != platform::OsErrorKind::not_found) {
    load_problem = io_error(bytes.error(), path.string());
    accounts_log()->warn("could not read the accounts ({}); they are kept as they are and no account change "
                         "will be saved until the launcher restarts",
                         error_text(*load_problem));
  }
  return std::make_shared<AccountStore>(path, std::move(sessions), std::move(options.clock), std::move(initial),
                                        std::move(load_problem));
}

}  // namespace tamberol::core::accounts
