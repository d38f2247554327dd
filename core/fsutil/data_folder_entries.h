#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the launcher keeps in its data folder, which TAMBEROL_ROOT may place anywhere (a folder of the
// player's own, a disk shared with other programs). The launcher and the installer's uninstall both read
// this; the installer compiles the unit in (it needs nothing but the standard library and nlohmann-json).
namespace tamberol::core {

// The data folder's in-use lock: every running launcher holds it shared, and its file marks the folder as
// one a launcher has run on. It also names which of the launcher's entries the folder held before a launcher
// first used it: those are the player's, not the launcher's.
inline constexpr std::string_view kInUseLockName = ".tamberol-data.lock";

// The launcher's own entries in its data folder: its shared files with their locks, the folder's locks and
// its folders (installed builds, downloads, game data, logs, cached configuration, session token files).
inline constexpr std::string_view kLauncherDataEntries[] = {
    "state.json", "state.json.lock", "accounts.json", "accounts.json.lock", "instances.json", "instances.json.lock",
    ".lock",      "builds",          "staging",       "data",               "logs",           "cache",
    "secrets",    kInUseLockName,
};

// The launcher's folders among them: what a game started from a build runs in.
inline constexpr std::string_view kLauncherDataFolders[] = {"builds", "staging", "data", "logs", "cache", "secrets"};

// Far more than the launcher's records or its mark ever hold: a larger file of that name is none of them.
inline constexpr size_t kLargestDataRecord = size_t{4} << 20;

enum class LauncherRecord { state, accounts, instances };

// The record's file name in the data folder.
std::string_view record_file_name(LauncherRecord record);

// Whether the text is that record as only the launcher writes it: state.json with its install id,
// accounts.json with its list of accounts, instances.json with a game it started (an empty list is too
// common to tell).
bool is_launchers_record(LauncherRecord record, std::string_view text);

// The mark's text, naming the launcher's entries that were in the folder before a launcher first used it.
std::string data_folder_mark_text(const std::vector<std::string>& found_before);

// The entries that the mark names as there before the launcher; only names of the launcher's entries count.
// None when the mark holds no such list (the empty file that a full disk left, a text cut short or written
// by hand): then nobody can tell which of the entries were there before.
std::optional<std::vector<std::string>> entries_found_before_launcher(std::string_view mark_text);

}  // namespace tamberol::core
