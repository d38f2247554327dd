/*
 * Keeps the in-memory list of running games and a JSON file in step. Queries and edits touch only
 * memory under list_mutex_, so an added or removed game reaches the file at the next merge. save,
 * prune_dead and take_in_at_start all go through merge and differ only in the keep test and in how
 * they log an error. Locks are taken in the order save_mutex_, file lock, list_mutex_, and the
 * list lock is not held during file reads or writes, so queries do not wait for the disk.
 */
#include "core/instances/registry.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/fsutil/files.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/platform/process.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {
namespace {

// 259,200,000 ms; a record of exactly this age already counts as too old.
constexpr int64_t kMaxRecordAgeMs = 72LL * 60 * 60 * 1000;

auto instances_log() { return log::get("tamberol_core::instances"); }

// A start time so far back that now minus it does not fit 64 bits is older than any limit; one in the
// future gives a negative age and counts as young.
bool younger_than_max_age(int64_t now_ms, int64_t started_at) {
  int64_t age = 0;
  // On overflow age holds a wrapped value, so the sign of the difference is taken from comparing
  // the operands instead.
  if (__builtin_sub_overflow(now_ms, started_at, &age)) return started_at > now_ms;
  return age < kMaxRecordAgeMs;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace

json::ReadError read(const json::Value& v, InstanceRecord& out) {
  // A new field must be added to this name list, the chain below and instances_json; one that is
  // not written out is lost when merge rewrites the file.
  json::Record r(v, "InstanceRecord",
                 {"id", "pid", "channel", "version", "build_dir", "account_id", "account_name", "started_at"});
  r.required("id", out.id)
      .required("pid", out.pid)
      .required("channel", out.channel)
      .required("version", out.version)
      .required("build_dir", out.build_dir)
      .optional("account_id", out.account_id)
      .optional("account_name", out.account_name)
      .required("started_at", out.started_at);
  return r.finish();
}

std::string instances_json(const std::vector<InstanceRecord>& records) {
  // The ordered JSON type keeps keys in insertion order, so the assignments below fix the order in
  // the file.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = r.id;
    j["pid"] = r.pid;
    j["channel"] = r.channel;
    j["version"] = r.version;
    j["build_dir"] = r.build_dir;
    j["account_id"] = optional_text(r.account_id);
    j["account_name"] = optional_text(r.account_name);
    j["started_at"] = r.started_at;
    list.push_back(std::move(j));
  }
  auto text = json::to_pretty(list);
  return text ? *text : std::string("[]");
}

std::vector<InstanceRecord> InstanceRegistry::running_instances() const {
  std::lock_guard lock(list_mutex_);
  std::vector<InstanceRecord> out;
  out.reserve(running_.size());
  for (const auto& r : running_) out.push_back(r.record);
  return out;
}

std::set<std::string> InstanceRegistry::builds_in_use() const {
  std::lock_guard lock(list_mutex_);
  std::set<std::string> out;
  for (const auto& r : running_) out.insert(r.record.build_dir);
  return out;
}

bool InstanceRegistry::has_no_running_instances() const {
  std::lock_guard lock(list_mutex_);
  return running_.empty();
}

// Readers get a shared_ptr copy, so a callback being run stays alive when another replaces it, and
// it can run without the mutex held.
void InstanceRegistry::set_exit_callback(std::shared_ptr<const ExitCallback> callback) {
  std::lock_guard lock(callback_mutex_);
  callback_ = std::move(callback);
}

std::shared_ptr<const ExitCallback> InstanceRegistry::exit_callback() const {
  std::lock_guard lock(callback_mutex_);
  return callback_;
}

void InstanceRegistry::add_attached(const InstanceRecord& record) {
  std::lock_guard lock(list_mutex_);
  running_.push_back(RunningInstance{record, true});
}

// Erasing from memory is not enough: the file still lists the game, and merge would take it back.
// The id in ended_ makes merge skip it.
void InstanceRegistry::remove(const std::string& id) {
  std::lock_guard lock(list_mutex_);
  std::erase_if(running_, [&](const RunningInstance& r) { return r.record.id == id; });
  ended_.insert(id);
}

Result<bool> InstanceRegistry::merge(const std::function<bool(const InstanceRecord&)>& keep) {
  std::lock_guard save_lock(save_mutex_);
  const auto path = dirs_.instances_file();
  // An early return here or on an unreadable file happens before running_ and ended_ are touched.
  auto file_lock = TRY(lock_shared_file(path));
  auto disk = read_disk_copy<std::vector<InstanceRecord>>(path, read_);
  if (disk.unreadable) return fail(std::move(*disk.unreadable));
  if (disk.corrupt) quarantine_file(path, *disk.corrupt);

  std::vector<InstanceRecord> merged;
  bool changed = false;
  {
    std::lock_guard lock(list_mutex_);
    std::vector<InstanceRecord> base;
    if (disk.value) {
      base = *disk.value;
    } else {
      // Without a usable file the list in memory stands in for it, and its entries pass the same
      // filters below.
      for (const auto& r : running_) base.push_back(r.record);
    }
    // The games this process watches, recognised by their whole record (a hand-edited file may repeat ids).
    std::vector<InstanceRecord> ours;
    for (const auto& r : running_) {
      if (r.attached) ours.push_back(r.record);
    }
    auto is_ours = [&](const InstanceRecord& record) { return std::ranges::find(ours, record) != ours.end(); };
    std::vector<RunningInstance> next;
    std::set<std::string> listed;
    for (const auto& record : base) {
      // Noted before the ended check, so an ended id stays in ended_ while the file lists it. If
      // the write below fails, the next merge still skips that game.
      listed.insert(record.id);
      if (ended_.contains(record.id)) continue;
      const bool attached = is_ours(record);
      // Watched games bypass keep; they leave the list through remove.
      if (!attached && !keep(record)) continue;
      next.push_back(RunningInstance{record, attached});
    }
    for (const auto& record : ours) {
      // A watched game the file lacks, such as one just added, is appended. With A and B in the
      // file and C watched here, the result is A, B, C.
      if (std::ranges::find(base, record) == base.end()) next.push_back(RunningInstance{record, true});
    }
    // An ended game that the file no longer lists is gone for good.
    std::erase_if(ended_, [&](const std::string& id) { return !listed.contains(id); });
    for (const auto& r : next) merged.push_back(r.record);
    std::vector<InstanceRecord> before;
    for (const auto& r : running_) before.push_back(r.record);
    // The comparison includes order, so the same records in another order count as a change.
    changed = before != merged;
    running_ = std::move(next);
  }
  // This test is separate from changed: memory may already match while the file does not. After a
  // failed write the two still differ, so the next merge tries again. A missing file is written
  // even for an empty list.
  if (!disk.value || *disk.value != merged) {
    if (auto r = atomic_write(path, instances_json(merged), 0600); !r) {
      instances_log()->warn("could not save instances: {}", error_text(r.error()));
    }
  }
  return changed;
}

bool InstanceRegistry::prune_dead(const std::function<bool(uint32_t)>& alive) {
  auto changed = merge([&](const InstanceRecord& r) { return alive(r.pid); });
  // This tests for an error, not for the bool inside. Callers get false both for a failure and for
  // an unchanged list.
  if (!changed) {
    // Tried again on the next pass, every few seconds: not a warning each time.
    instances_log()->debug("could not take in the running games: {}", error_text(changed.error()));
    return false;
  }
  return *changed;
}

void InstanceRegistry::save() {
  if (auto merged = merge([](const InstanceRecord&) { return true; }); !merged) {
    instances_log()->warn("could not save instances: {}", error_text(merged.error()));
  }
}

void InstanceRegistry::take_in_at_start(const std::function<bool(const InstanceRecord&)>& keep) {
  if (auto merged = merge(keep); !merged) {
    // Any save would replace records we could not read, and with them the protection of the build
    // folders of games that may still run: the file stays as it is while it cannot be read.
    instances_log()->warn("could not read the running games ({}); the file is kept as it is and no list is "
                          "saved over it while it cannot be read",
                          error_text(merged.error()));
  }
}

std::shared_ptr<InstanceRegistry> load_instances(const DataDirs& dirs) {
  platform::reset_child_signal();
  return load_instances_with(dirs, now_unix_ms(), platform::process_alive);
}

std::shared_ptr<InstanceRegistry> load_instances_with(const DataDirs& dirs, int64_t now_ms,
                                                      const std::function<bool(uint32_t)>& alive,
                                                      const ReadInstancesFile& read) {
  auto registry = std::make_shared<InstanceRegistry>(dirs, std::vector<RunningInstance>{}, read);
  registry->take_in_at_start([&](const InstanceRecord& r) {
    // The list starts empty, so no record is watched yet and each one that is not skipped meets
    // this test. With now_ms at 300,000,000, a start at 40,000,000 gives an age of 260,000,000 and
    // is dropped; one at 41,000,000 stays if its process is alive. A pid of 0 is refused before
    // alive is asked.
    return younger_than_max_age(now_ms, r.started_at) && r.pid != 0 && alive(r.pid);
  });
  return registry;
}

void save_instances(InstanceRegistry& registry) { registry.save(); }

bool prune_dead_instances(InstanceRegistry& registry) { return registry.prune_dead(platform::process_alive); }

std::set<std::string> builds_in_use(const InstanceRegistry& registry) { return registry.builds_in_use(); }

}  // namespace tamberol::core
