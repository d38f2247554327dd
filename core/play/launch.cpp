/*
 * Turns a launch request into a running game: it checks the executable, prepares a log, builds the
 * environment, spawns the process and registers it. A detached thread per instance then waits for
 * the exit, takes the record out of the registry and reports through the registry's exit callback.
 * The registry is shared between the launching code and those threads, which keep it alive through
 * their own shared_ptr. The record has to be registered before its thread starts, as the thread
 * removes it.
 */
#include "core/play/launch.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/log/log.h"
#include "core/state/state.h"
#include "core/text/utf8.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

auto instances_log() { return log::get("tamberol_core::instances"); }

// Replaces the first entry of that name in place, or appends one, so a set variable does not
// appear twice.
void set_var(platform::Environment& env, const std::string& name, const std::string& value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

void remove_var(platform::Environment& env, std::string_view name) {
  std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
}

std::optional<std::string> get_var(const platform::Environment& env, std::string_view name) {
  for (const auto& [k, v] : env) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// A launcher run from a self-contained bundle puts its own folders into search paths; the game must not
// inherit those.
void strip_bundle_paths(platform::Environment& env) {
  auto appdir = get_var(env, "APPDIR");
  if (!appdir || appdir->empty()) return;
  // The folder and the values below go through the same conversion, so that like is compared with
  // like. Values that do not mention the folder are passed on with their original bytes.
  const std::string dir = text::encode_utf8(text::decode_utf8(*appdir));
  for (const char* name : {"APPDIR", "APPIMAGE", "ARGV0", "OWD"}) remove_var(env, name);
  platform::Environment out;
  for (auto& [name, raw] : env) {
    const std::string value = text::encode_utf8(text::decode_utf8(raw));
    if (value.find(dir) == std::string::npos) {
      out.emplace_back(name, raw);
      continue;
    }
    std::string kept;
    size_t start = 0;
    for (;;) {
      const size_t colon = value.find(':', start);
      // With APPDIR=/tmp/b, the value "/tmp/b/bin:/usr/bin" becomes "/usr/bin". Empty parts are
      // dropped as well, and a variable with no part left is not passed on at all.
      const std::string part = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!part.empty() && part.find(dir) == std::string::npos) {
        if (!kept.empty()) kept += ':';
        kept += part;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (!kept.empty()) out.emplace_back(name, kept);
  }
  env = std::move(out);
}

Error exec_missing_error(const fs::path& exe) {
  return Error{ErrorKind::not_installed, "exec_missing", "The game executable is missing. Run a repair.",
               exe.string(), false};
}

// Runs on the instance's own thread and blocks until the game ends. The exit code stays empty both
// when a signal ended the game and when the wait itself failed; the record is removed in either
// case.
void wait_instance(platform::ChildProcess child, InstanceRecord record, fs::path log_path,
                   std::shared_ptr<InstanceRegistry> registry) {
  std::optional<int32_t> exit_code;
  if (auto exit = child.wait(); exit) {
    exit_code = exit->exit_code;
  } else {
    instances_log()->warn("waiting for instance {} failed: {}", record.id, exit.error().text());
  }
  // The registry is updated and saved before the callback runs, so a callback that looks there no
  // longer finds this instance. The record is moved into the callback's argument last, after its
  // id and start time were used.
  registry->remove(record.id);
  registry->save();
  const int64_t duration = now_unix_ms() - record.started_at;
  instances_log()->info("instance {} exited with {} after {} ms", record.id,
                        exit_code ? fmt::format("Some({})", *exit_code) : std::string("None"), duration);
  if (auto callback = registry->exit_callback()) {
    (*callback)(GameExit{std::move(record), std::move(log_path), exit_code, duration});
  }
}

}  // namespace

std::string new_instance_id() { return new_install_id(); }

// The order decides who wins: inherited values are cleaned first, the manifest's entries replace
// them, and the launcher's variables are set last, so a manifest cannot override the channel or
// instance id. The inherited session values are removed up front, so a launch without a session
// does not pass on those of the parent process.
platform::Environment game_environment(const platform::Environment& inherited, const LaunchRequest& req,
                                       const std::string& instance_id, const fs::path& data_dir) {
  platform::Environment env = inherited;
  strip_bundle_paths(env);
  remove_var(env, "TAMBEROL_SESSION_TOKEN");
  remove_var(env, "TAMBEROL_ACCOUNT_ID");
  for (const auto& [name, value] : req.launch_spec.env) set_var(env, name, value);  // std::map: sorted
  set_var(env, "TAMBEROL_DATA_DIR", data_dir.string());
  set_var(env, "TAMBEROL_INSTANCE_ID", instance_id);
  set_var(env, "TAMBEROL_CHANNEL", req.channel);
  set_var(env, "TAMBEROL_BUILD_VERSION", req.version);
  set_var(env, "TAMBEROL_LAUNCHER_VERSION", req.launcher_version);
  if (req.session) {
    set_var(env, "TAMBEROL_SESSION_TOKEN", req.session->token);
    set_var(env, "TAMBEROL_ACCOUNT_ID", req.session->account_id);
  }
  return env;
}

void trim_game_logs(const fs::path& folder, size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::pair<fs::path, fs::file_time_type>> logs;
  // An entry that cannot be looked at (gone meanwhile, a link to nothing) is passed over and the listing
  // goes on; a listing that breaks off ends the iterator, and what was listed until then is still trimmed.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the last extension counts: "a.log" is taken, while "a.log.1" and a bare ".log" are not.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
    std::error_code tec;
    const auto time = it->last_write_time(tec);
    if (tec) continue;
    logs.emplace_back(it->path(), time);
  }
  if (logs.size() <= keep) return;
  // Newest first, so everything from index keep onwards is the oldest: with 32 logs and keep at
  // 30, entries 30 and 31 go. A file that cannot be removed is skipped.
  std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = keep; i < logs.size(); ++i) fs::remove(logs[i].first, ec);
}

Result<InstanceRecord> launch_instance(const std::shared_ptr<InstanceRegistry>& registry, LaunchRequest req) {
  const fs::path exe = join_manifest_path(req.build_path, req.launch_spec.exec);
  const auto info = platform::path_info(exe);
  // path_info follows links for exists and is_directory, so a link to a real file has to be
  // refused separately.
  if (!info.exists || info.is_directory || info.is_symlink) return fail(exec_missing_error(exe));

  const std::string id = new_instance_id();
  const DataDirs& dirs = registry->dirs();
  TRY_VOID(ensure_dir(dirs.instance_logs));
  TRY_VOID(ensure_dir(dirs.data));

  const fs::path log_path = dirs.instance_logs / (id + ".log");
  // Creates the file readable by its owner only and writes the header at offset 0. The descriptors
  // for the game are opened afterwards in append mode, so its output cannot overwrite the header.
  // A header that fails to write does not stop the launch.
  auto out = platform::File::open(log_path, {.write = true, .create = true, .truncate = true, .mode = 0600});
  if (!out) return fail(io_error(out.error(), log_path.string()));
  const std::string header =
      fmt::format("# Tamberol {} ({}) instance {}, launcher {}\n", req.version, req.channel, id, req.launcher_version);
  (void)write_all_at(*out, std::span<const char>(header.data(), header.size()), 0);
  // Opened for appending so that output and error both continue after the header.
  auto log_out = platform::File::open(log_path, {.write = true, .append = true});
  if (!log_out) return fail(io_error(log_out.error(), log_path.string()));
  auto log_err = platform::File::open(log_path, {.write = true, .append = true});
  if (!log_err) return fail(io_error(log_err.error(), log_path.string()));

  platform::SpawnRequest spawn;
  spawn.program = exe;
  spawn.args = req.launch_spec.args;
  spawn.working_dir = req.build_path;
  spawn.environment = game_environment(platform::current_environment(), req, id, dirs.data);
  // Plain pointers to the local files, which must stay open until spawn_process has returned; the
  // child then has its own duplicates.
  spawn.stdout_file = &*log_out;
  spawn.stderr_file = &*log_err;
  auto child = platform::spawn_process(spawn);
  // The session token lives on only in the child's environment.
  for (auto& [k, v] : spawn.environment) std::fill(v.begin(), v.end(), '\0');
  // Tested only after the values were overwritten, so they are cleared when the start fails too.
  if (!child) {
    return fail(Error{ErrorKind::io, "launch_failed", "The game could not be started.",
                      fmt::format("{}: {}", exe.string(), child.error().text()), false});
  }

  InstanceRecord record;
  record.id = id;
  record.pid = child->pid();
  record.channel = req.channel;
  record.version = req.version;
  record.build_dir = req.build_dir;
  if (req.session) {
    record.account_id = req.session->account_id;
    record.account_name = req.session->account_name;
  }
  record.started_at = now_unix_ms();
  // Must come before the waiter thread starts: a game that ends at once would otherwise be removed
  // before it was added, and its record would stay.
  registry->add_attached(record);
  registry->save();
  instances_log()->info("launched instance {} (pid {}) {} {}", id, record.pid, record.channel, record.version);

  try {
    // The thread outlives this call, so it gets its own copies of everything. The copied
    // ChildProcess is just the pid, and only the thread waits on it.
    std::thread waiter([child = *child, record, log_path, registry]() mutable {
      platform::set_current_thread_name("instance-" + record.id.substr(0, 8));
      wait_instance(child, std::move(record), std::move(log_path), std::move(registry));
    });
    waiter.detach();
  } catch (const std::system_error& e) {
    // The game is already running at this point, so the failure is logged and the launch still
    // counts as successful.
    instances_log()->error("could not start the waiter thread for {}: {}", id, e.what());
  }

  trim_game_logs(dirs.instance_logs);
  // The request was taken by value; this overwrites the token it still holds, next to the
  // environment values cleared above.
  if (req.session) std::fill(req.session->token.begin(), req.session->token.end(), '\0');
  return record;
}

}  // namespace tamberol::core
