#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/credentials/session_storage.h"
#include "core/errors/error.h"
#include "core/json/record.h"

namespace tamberol::core::accounts {

// One account that signed in on this computer. Its session token is never kept here, only where it lives.
struct Account {
  std::string id;
  std::string display_name;
  int64_t last_used_at = 0;                // ms since the Unix epoch: last sign-in or game start
  std::optional<std::string> expires_at;   // the server's RFC 3339 text, when it sent a usable one
  credentials::SessionStorage storage = credentials::SessionStorage::keychain;

  bool operator==(const Account&) const = default;
};

// The content of accounts.json. `selected` may name an id that is not in the list.
struct AccountsFile {
  std::optional<std::string> selected;
  std::vector<Account> accounts;  // in the order they were added

  bool operator==(const AccountsFile&) const = default;
};

json::ReadError read(const json::Value& v, Account& out);
json::ReadError read(const json::Value& v, AccountsFile& out);
nlohmann::ordered_json accounts_json(const AccountsFile& file);

// Writes the whole file atomically, readable by the user only.
Status save_accounts(const std::filesystem::path& path, const AccountsFile& file);

}  // namespace tamberol::core::accounts
