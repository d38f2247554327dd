/*
 * Converts the account list between its JSON form and memory, and saves it. The two read functions
 * share one pattern: a record is opened with the member names it knows, each member is read into
 * its field, and finish() gives the result. Writing goes the other way: accounts_json builds the
 * whole document, and save_accounts prints it and hands the text to one atomic write.
 */
#include "core/accounts/accounts_file.h"

#include "core/fsutil/files.h"
#include "core/json/writer.h"

namespace tamberol::core::accounts {
namespace {

// Account lists name who plays on this computer: the file is the user's alone.
constexpr unsigned kAccountsFileMode = 0600;

// out is assigned only once the text is recognised, so after an error it still holds what it had
// before.
json::ReadError read_storage(const json::Value& v, credentials::SessionStorage& out) {
  if (!v.is_string()) return json::invalid_type(v, "`keychain` or `file`");
  auto storage = credentials::storage_from_text(v.as_string());
  if (!storage) return json::error_at(v, "unknown variant, expected `keychain` or `file`");
  out = *storage;
  return std::nullopt;
}

// An absent value is written as an explicit null, so the member itself is present in every saved
// file.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

json::ReadError read(const json::Value& v, Account& out) {
  json::Record r(v, "Account", {"id", "display_name", "last_used_at", "expires_at", "storage"});
  r.required("id", out.id)
      .required("display_name", out.display_name)
      .required("last_used_at", out.last_used_at)
      .optional("expires_at", out.expires_at)
      .required_with("storage", [&](const json::Value& s) { return read_storage(s, out.storage); });
  return r.finish();
}

json::ReadError read(const json::Value& v, AccountsFile& out) {
  json::Record r(v, "AccountsFile", {"selected", "accounts"});
  r.optional("selected", out.selected).optional("accounts", out.accounts);
  return r.finish();
}

nlohmann::ordered_json accounts_json(const AccountsFile& file) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Account& a : file.accounts) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // members in the file.
    j["id"] = a.id;
    j["display_name"] = a.display_name;
    j["last_used_at"] = a.last_used_at;
    j["expires_at"] = optional_text(a.expires_at);
    j["storage"] = std::string(credentials::storage_text(a.storage));
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["selected"] = optional_text(file.selected);
  doc["accounts"] = std::move(list);
  return doc;
}

Status save_accounts(const std::filesystem::path& path, const AccountsFile& file) {
  // The text is complete before the disk is touched; when printing fails, the existing file stays
  // as it was.
  auto text = json::to_pretty(accounts_json(file));
  if (!text) return fail(internal_json_error(text.error()));
  return atomic_write(path, *text, kAccountsFileMode);
}

}  // namespace tamberol::core::accounts
