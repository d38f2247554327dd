/*
 * Keeps the launcher's record of installed builds, in memory and in state.json. Loading reads the
 * file and, when it holds nothing usable, rebuilds it from the build.json files in the build
 * folders. StateStore then serves copies from memory, while its updates go through the file: take
 * the file's lock, read what is there, change a copy, save it, then publish it in memory. Two
 * locks are involved: the file lock orders launchers against each other, and mutex_ guards the
 * copy in memory for short moments only.
 */
#include "core/state/state.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "core/fsutil/files.h"
#include "core/fsutil/shared_file.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/platform/random.h"

namespace tamberol::core {
namespace {

auto state_log() { return log::get("tamberol_core::state"); }

// An absent build is written as an explicit null, so the key is there in every channel.
nlohmann::ordered_json optional_record(const std::optional<BuildRecord>& r) {
  return r ? build_record_json(*r) : nlohmann::ordered_json(nullptr);
}

// A record whose folder name could escape builds/ is never joined to a path: it counts as absent.
void drop_unsafe_records(StateFile& state) {
  for (auto& [name, channel] : state.channels) {
    // The slots are held as pointers so that the reset below clears the channel's own field and
    // not a copy. Installed and previous are judged separately: a bad previous leaves a good
    // installed in place.
    for (auto [slot, label] : {std::pair{&channel.installed, "installed"}, std::pair{&channel.previous, "previous"}}) {
      if (*slot && !is_plain_dir_name((*slot)->dir)) {
        state_log()->warn("ignoring the {} build of channel {}: \"{}\" is not a folder name", label, name,
                          (*slot)->dir);
        slot->reset();
      }
    }
  }
}

// Builds a new state from the folders under builds. The old install id is not recovered, so the
// result carries a new one; the selected channel stays unset.
StateFile recover_from_builds(const DataDirs& dirs) {
  StateFile fresh;
  fresh.install_id = new_install_id();

  std::map<std::string, std::vector<BuildRecord>> by_channel;
  std::error_code ec;
  std::filesystem::directory_iterator it(dirs.builds, ec);
  // When the builds folder cannot be listed, for instance because it does not exist yet, the
  // result is a state with an id and no channels.
  if (ec) return fresh;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) continue;
    auto record = load_build_record(entry.path() / ".tamberol" / "build.json");
    // A folder whose record is missing, corrupt or unreadable is passed over, so one bad build
    // does not stop the recovery of the others.
    if (!record || !*record) continue;
    BuildRecord r = std::move(**record);
    // The folder's real name replaces the one in the record, so the state points at a folder that
    // was actually found.
    r.dir = name;
    by_channel[r.channel].push_back(std::move(r));
  }
  for (auto& [channel, records] : by_channel) {
    // Highest seq first: builds with seq 3, 7 and 5 give installed 7, previous 5 and max_seq 7.
    // The build 3 gets no entry in the state.
    std::stable_sort(records.begin(), records.end(),
                     [](const BuildRecord& a, const BuildRecord& b) { return a.seq > b.seq; });
    ChannelState cs;
    cs.installed = records[0];
    if (records.size() > 1) cs.previous = records[1];
    cs.max_seq = records[0].seq;
    state_log()->warn("recovered state for channel {}: Some(\"{}\")", channel, records[0].dir);
    fresh.channels.emplace(channel, std::move(cs));
  }
  return fresh;
}

}  // namespace

json::ReadError read_sha256_hex(const json::Value& v, Sha256& out) {
  // A value that is not a string and a string that is not a digest both fall through to the same
  // error; out is written only on success.
  if (v.is_string()) {
    if (auto digest = sha256_from_hex(v.as_string())) {
      out = *digest;
      return std::nullopt;
    }
  }
  return json::error_at(v, "expected 64 lowercase hex chars");
}

std::string write_sha256_field(const Sha256& digest) { return to_hex(digest); }

json::ReadError read(const json::Value& v, BuildRecord& out) {
  json::Record r(v, "BuildRecord", {"dir", "channel", "version", "seq", "manifest_sha256", "installed_at"});
  r.required("dir", out.dir)
      .required("channel", out.channel)
      .required("version", out.version)
      .required("seq", out.seq)
      .required_with("manifest_sha256", [&](const json::Value& m) { return read_sha256_hex(m, out.manifest_sha256); })
      .required("installed_at", out.installed_at);
  return r.finish();
}

json::ReadError read(const json::Value& v, ChannelState& out) {
  json::Record r(v, "ChannelState", {"installed", "previous", "max_seq"});
  r.optional("installed", out.installed).optional("previous", out.previous).optional("max_seq", out.max_seq);
  return r.finish();
}

json::ReadError read(const json::Value& v, StateFile& out) {
  json::Record r(v, "StateFile", {"schema", "install_id", "channel", "channels"});
  r.optional("schema", out.schema)
      .required("install_id", out.install_id)
      .optional("channel", out.channel)
      .optional("channels", out.channels);
  return r.finish();
}

nlohmann::ordered_json build_record_json(const BuildRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["dir"] = r.dir;
  j["channel"] = r.channel;
  j["version"] = r.version;
  j["seq"] = r.seq;
  j["manifest_sha256"] = write_sha256_field(r.manifest_sha256);
  j["installed_at"] = r.installed_at;
  return j;
}

nlohmann::ordered_json state_json(const StateFile& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["schema"] = s.schema;
  j["install_id"] = s.install_id;
  j["channel"] = s.channel ? nlohmann::ordered_json(*s.channel) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json channels = nlohmann::ordered_json::object();
  for (const auto& [name, cs] : s.channels) {  // std::map: ascending byte order
    nlohmann::ordered_json c = nlohmann::ordered_json::object();
    c["installed"] = optional_record(cs.installed);
    c["previous"] = optional_record(cs.previous);
    c["max_seq"] = cs.max_seq;
    channels[name] = std::move(c);
  }
  j["channels"] = std::move(channels);
  return j;
}

Result<std::string> write_build_record(const BuildRecord& r) {
  auto text = json::to_pretty(build_record_json(r));
  if (!text) return fail(internal_json_error(text.error()));
  return std::move(*text);
}

std::string new_install_id() {
  auto b = platform::os_random_16();
  // These two lines set the UUID's version and variant bits and keep the rest random: 0xAB in byte
  // 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

bool is_plain_dir_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 is needed because the set contains a NUL, where a plain C string would
  // end. The backslash is refused on every platform.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

// state.json as it is on disk: its state when it is usable (it parses and has a valid install id; records
// whose folder names could escape builds/ are dropped), none when there is no file or none usable, the
// error of a file that cannot be read. A file that does not parse is set aside when asked.
Result<std::optional<StateFile>> read_usable_state(const std::filesystem::path& path, bool set_aside_corrupt) {
  auto copy = read_disk_copy<StateFile>(path);
  // This must stay an error and not become "no state": load_state would otherwise rebuild the
  // state and save it over a file that may be intact.
  if (copy.unreadable) return fail(std::move(*copy.unreadable));
  if (copy.corrupt && set_aside_corrupt) quarantine_file(path, *copy.corrupt);
  if (!copy.value || !is_valid_uuid(copy.value->install_id)) return std::optional<StateFile>();
  drop_unsafe_records(*copy.value);
  return std::move(copy.value);
}

}  // namespace

Result<std::pair<std::filesystem::path, StateFile>> load_state(const DataDirs& dirs) {
  const auto path = dirs.state_file();
  // A damaged file is set aside only under the lock: another launcher may be putting a good one in its place.
  if (auto state = TRY(read_usable_state(path, false))) return std::pair{path, std::move(*state)};
  // Another launcher starting at the same moment may be rebuilding it too: the first one's state stands.
  auto lock = TRY(lock_shared_file(path));
  if (auto state = TRY(read_usable_state(path, true))) return std::pair{path, std::move(*state)};
  StateFile fresh = recover_from_builds(dirs);
  // Saved before it is returned, still under the lock, so the new install id is the one the next
  // start reads. If the save fails, so does the load.
  TRY_VOID(save_state(path, fresh));
  return std::pair{path, std::move(fresh)};
}

Status save_state(const std::filesystem::path& path, const StateFile& state) {
  auto text = json::to_pretty(state_json(state));
  // The text is complete before the file is touched, so a state that cannot be serialized leaves
  // the old file alone.
  if (!text) return fail(internal_json_error(text.error()));
  return atomic_write(path, *text);
}

Result<std::optional<BuildRecord>> load_build_record(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    // not_a_directory counts as missing too: recovery builds this path under every entry of
    // builds, and an entry may be a plain file.
    if (bytes.error().kind == platform::OsErrorKind::not_found ||
        bytes.error().kind == platform::OsErrorKind::not_a_directory) {
      return std::optional<BuildRecord>{};
    }
    return fail(io_error(bytes.error(), path.string()));
  }
  auto parsed = json::parse_as<BuildRecord>(*bytes);
  if (!parsed) {
    quarantine_file(path, parsed.error());
    return std::optional<BuildRecord>{};
  }
  return std::optional<BuildRecord>(std::move(*parsed));
}

StateFile StateStore::clone() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string StateStore::install_id() const {
  std::lock_guard lock(mutex_);
  return state_.install_id;
}

std::optional<BuildRecord> StateStore::installed_build(std::string_view channel) const {
  std::lock_guard lock(mutex_);
  auto it = state_.channels.find(std::string(channel));
  if (it == state_.channels.end()) return std::nullopt;
  return it->second.installed;
}

// Takes mutex_ itself, so it must not be called with that mutex held. The comparison lets reload
// report whether anything really changed.
bool StateStore::replace(StateFile state) {
  std::lock_guard lock(mutex_);
  if (state == state_) return false;
  state_ = std::move(state);
  return true;
}

Result<StateFile> StateStore::take_in_locked() {
  // A damaged file is set aside; the save that follows writes memory's copy in its place.
  if (auto state = TRY(read_usable_state(path_, true))) {
    replace(*state);
    return std::move(*state);
  }
  return clone();
}

Result<bool> StateStore::reload() {
  auto lock = TRY(lock_shared_file(path_));
  auto state = TRY(read_usable_state(path_, false));
  // Without a usable file the && stops before replace, so memory is kept and the answer is false.
  return state && replace(std::move(*state));
}

Status StateStore::update(const std::function<Status(StateFile&)>& fn, std::chrono::milliseconds lock_wait) {
  auto lock = TRY(lock_shared_file(path_, lock_wait));
  return update_locked(fn);
}

Status StateStore::update_until_done(const std::function<Status(StateFile&)>& fn, std::stop_token stop) {
  auto lock = TRY(lock_shared_file_until_granted(path_, std::move(stop)));
  return update_locked(fn);
}

Status StateStore::update_locked(const std::function<Status(StateFile&)>& fn) {
  // Memory already holds the file's state before fn runs, and fn gets a separate copy. If the file
  // says max_seq 8, fn sets 9 and the save fails, memory shows 8. mutex_ is free while fn runs, so
  // fn may call the store's readers, which don't see its changes yet.
  StateFile copy = TRY(take_in_locked());
  TRY_VOID(fn(copy));
  TRY_VOID(save_state(path_, copy));
  replace(std::move(copy));
  return {};
}

}  // namespace tamberol::core
