/*
 * Recognises the launcher's JSON records by their shape, and writes and reads the mark that lists
 * entries found in the folder beforehand. The shape checks test that a key exists and has the
 * right type before its value is used. The mark's writer and reader share one key, so the list
 * that data_folder_mark_text stores is the one entries_found_before_launcher looks up.
 */
#include "core/fsutil/data_folder_entries.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text/uuid_text.h"

namespace tamberol::core {
namespace {

using nlohmann::json;

constexpr const char* kFoundBeforeKey = "found_before_launcher";

// The presence test must come first: operator[] on a const json object requires an existing key.
bool has_string(const json& object, const char* key) { return object.contains(key) && object[key].is_string(); }

bool is_state(const json& doc) {
  return doc.is_object() && has_string(doc, "install_id") && is_valid_uuid(doc["install_id"].get_ref<const std::string&>());
}

bool is_accounts(const json& doc) {
  // "selected" must be present but may be null; an empty "accounts" array passes, since all_of
  // holds for no elements.
  if (!doc.is_object() || !doc.contains("selected") || !doc.contains("accounts") || !doc["accounts"].is_array()) return false;
  if (!doc["selected"].is_null() && !doc["selected"].is_string()) return false;
  return std::ranges::all_of(doc["accounts"], [](const json& account) {
    return account.is_object() && has_string(account, "id") && has_string(account, "display_name") && has_string(account, "storage");
  });
}

bool is_instances(const json& doc) {
  // all_of would accept an empty list, hence the separate test.
  if (!doc.is_array() || doc.empty()) return false;
  return std::ranges::all_of(doc, [](const json& game) {
    return game.is_object() && has_string(game, "id") && is_hyphenated_uuid(game["id"].get_ref<const std::string&>()) &&
           game.contains("pid") && game["pid"].is_number_unsigned() && has_string(game, "build_dir") &&
           game.contains("started_at") && game["started_at"].is_number_integer();
  });
}

bool is_launchers_entry(std::string_view name) {
  return std::ranges::find(kLauncherDataEntries, name) != std::end(kLauncherDataEntries);
}

}  // namespace

std::string_view record_file_name(LauncherRecord record) {
  switch (record) {
    case LauncherRecord::state: return "state.json";
    case LauncherRecord::accounts: return "accounts.json";
    case LauncherRecord::instances: return "instances.json";
  }
  return {};
}

bool is_launchers_record(LauncherRecord record, std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, tested next.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return false;
  switch (record) {
    case LauncherRecord::state: return is_state(doc);
    case LauncherRecord::accounts: return is_accounts(doc);
    case LauncherRecord::instances: return is_instances(doc);
  }
  return false;
}

std::string data_folder_mark_text(const std::vector<std::string>& found_before) {
  nlohmann::ordered_json doc;
  doc[kFoundBeforeKey] = found_before;
  return doc.dump(2) + "\n";
}

std::optional<std::vector<std::string>> entries_found_before_launcher(std::string_view mark_text) {
  const json doc = json::parse(mark_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains(kFoundBeforeKey) || !doc[kFoundBeforeKey].is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> found;
  for (const json& name : doc[kFoundBeforeKey]) {
    // Non-strings and unknown names are skipped: ["builds", 7, "photos"] gives only "builds". An
    // empty list gives an empty vector, which differs from the nullopt for an unusable mark.
    if (name.is_string() && is_launchers_entry(name.get_ref<const std::string&>())) found.push_back(name.get<std::string>());
  }
  return found;
}

}  // namespace tamberol::core
