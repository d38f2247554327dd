#include "installer/uninstall/launcher_data.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/text/uuid_text.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Whether `inner` is `outer` or lies below it.
bool holds(const fs::path& outer, const fs::path& inner) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

bool has_string(const json& object, const char* key) { return object.contains(key) && object[key].is_string(); }

// The launcher's install state: an object with its install id.
bool is_launchers_state(const json& doc) {
  return doc.is_object() && has_string(doc, "install_id") && core::is_valid_uuid(doc["install_id"].get_ref<const std::string&>());
}

// The launcher's accounts: an object with the selection and a list of accounts, each with its id, name and
// where its session lives.
bool is_launchers_accounts(const json& doc) {
  if (!doc.is_object() || !doc.contains("selected") || !doc.contains("accounts") || !doc["accounts"].is_array()) return false;
  if (!doc["selected"].is_null() && !doc["selected"].is_string()) return false;
  return std::ranges::all_of(doc["accounts"], [](const json& account) {
    return account.is_object() && has_string(account, "id") && has_string(account, "display_name") && has_string(account, "storage");
  });
}

// The launcher's running games: a list of at least one game, each with its instance id, process, build
// folder and start time. An empty list is too common to tell.
bool is_launchers_instances(const json& doc) {
  if (!doc.is_array() || doc.empty()) return false;
  return std::ranges::all_of(doc, [](const json& game) {
    return game.is_object() && has_string(game, "id") && core::is_hyphenated_uuid(game["id"].get_ref<const std::string&>()) &&
           game.contains("pid") && game["pid"].is_number_unsigned() && has_string(game, "build_dir") &&
           game.contains("started_at") && game["started_at"].is_number_integer();
  });
}

// Far more than the launcher's records ever hold: a larger file of that name is not read.
constexpr size_t kLargestRecord = size_t{4} << 20;

bool record_is_launchers(Disk& disk, const fs::path& path, bool (*is_launchers)(const json&)) {
  // Only a plain file can be one the launcher wrote: a link is the player's arrangement, and a FIFO would
  // never end its read.
  auto text = disk.read_small_file(path, kLargestRecord);
  if (!text) return false;
  const json doc = json::parse(*text, nullptr, false);
  return !doc.is_discarded() && is_launchers(doc);
}

}  // namespace

std::optional<std::string> why_data_folder_stays(const Layout& layout) {
  if (!layout.launcher_data.is_absolute()) return "it is not an absolute path";
  const fs::path data = resolved(layout.launcher_data);
  for (const fs::path& other : {layout.home, layout.data_home, layout.root}) {
    if (holds(data, resolved(other))) return "it holds more than the launcher's data (" + other.string() + ")";
  }
  return std::nullopt;
}

std::optional<std::string> why_not_the_launchers(Disk& disk, const fs::path& folder) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(folder / kInUseLock, ec))) return std::nullopt;
  if (record_is_launchers(disk, folder / "state.json", is_launchers_state) ||
      record_is_launchers(disk, folder / "accounts.json", is_launchers_accounts) ||
      record_is_launchers(disk, folder / "instances.json", is_launchers_instances)) {
    return std::nullopt;
  }
  return "it holds neither the launcher's mark (" + std::string(kInUseLock) +
         ") nor any of its records (state.json, accounts.json, instances.json) as the launcher writes them, so it is "
         "not the launcher's data folder";
}

DataFolderRemoval remove_launcher_data(Disk& disk, const fs::path& folder) {
  DataFolderRemoval outcome;
  for (std::string_view entry : kLauncherDataEntries) {
    const fs::path path = folder / entry;
    if (entry == kInUseLock || !disk.exists(path)) continue;
    if (auto removed = disk.remove_all(path); !removed) {
      outcome.failed.push_back(std::string(entry) + ": " + removed.error().text());
    } else {
      outcome.removed.emplace_back(entry);
    }
  }
  if (auto left = disk.list_dir(folder)) {
    std::ranges::sort(*left);
    for (std::string& name : *left) {
      if (std::ranges::find(kLauncherDataEntries, name) == std::end(kLauncherDataEntries)) outcome.kept.push_back(std::move(name));
    }
  }
  return outcome;
}

void finish_data_folder_removal(Disk& disk, const fs::path& folder, DataFolderRemoval& removal) {
  if (!removal.failed.empty()) return;
  if (auto removed = disk.remove_all(folder / kInUseLock); !removed) {
    removal.failed.push_back(std::string(kInUseLock) + ": " + removed.error().text());
    return;
  }
  // A folder reached through a link as its last part stays: rmdir would not remove the link anyway.
  if (removal.kept.empty() && !disk.read_symlink(folder)) {
    removal.folder_removed = static_cast<bool>(disk.remove_empty_dir(folder));
  }
}

}  // namespace tamberol::setup
