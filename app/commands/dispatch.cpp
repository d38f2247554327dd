#include "app/commands/dispatch.h"

#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/commands/command_errors.h"
#include "app/commands/commands.h"
#include "app/launcher/launcher.h"

namespace tamberol::launcher {
namespace {

struct Command {
  std::string_view name;
  CommandFn run;
  // The workers of a command that waits on the network or on the game's start; none: it runs on the caller's
  // thread.
  std::optional<CommandLane> lane;
};

constexpr std::array<Command, 15> kCommands{{
    {"login", login_command, CommandLane::login},
    {"repair", repair_command, std::nullopt},
    {"launch", launch_command, CommandLane::launch},
    {"refresh", refresh_command, CommandLane::refresh},
    {"install", install_command, std::nullopt},
    {"snapshot", snapshot_command, std::nullopt},
    {"ui_ready", ui_ready_command, std::nullopt},
    {"cancel_task", cancel_task_command, std::nullopt},
    {"set_channel", set_channel_command, std::nullopt},
    {"open_folder", open_folder_command, std::nullopt},
    {"dismiss_error", dismiss_error_command, std::nullopt},
    {"open_external", open_external_command, std::nullopt},
    {"select_account", select_account_command, std::nullopt},
    {"remove_account", remove_account_command, std::nullopt},
    {"launcher_update_install", launcher_update_install_command, CommandLane::launcher_update},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Answers a taken call exactly once. A call dropped unanswered (the launcher stopped before it ran) is refused.
class ReplyOnce {
 public:
  ReplyOnce(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}
  ~ReplyOnce() {
    if (!answered_.exchange(true)) reply_(Answer::refused(fmt::format("command {} was not run: the launcher is stopping", command_)));
  }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void operator()(Answer answer) {
    if (!answered_.exchange(true)) reply_(std::move(answer));
  }

 private:
  std::string command_;
  Reply reply_;
  std::atomic<bool> answered_{false};
};

// A command's unexpected exception becomes its internal error; it never reaches the shell.
Answer run_guarded(const Command& command, const std::shared_ptr<Launcher>& launcher, std::string_view args,
                   std::stop_token stop) {
  try {
    return command.run(launcher, args, std::move(stop));
  } catch (const std::exception& e) {
    return failed(core::internal_error(fmt::format("command {} failed: {}", command.name, e.what())));
  } catch (...) {
    return failed(core::internal_error(fmt::format("command {} failed", command.name)));
  }
}

}  // namespace

bool invoke_handler(const std::shared_ptr<Launcher>& launcher, std::string_view name, std::string_view args_json,
                    Reply reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  auto once = std::make_shared<ReplyOnce>(std::string(name), std::move(reply));
  if (!launcher) {
    (*once)(Answer::refused("the launcher is not ready"));
    return true;
  }
  if (!command->lane) {
    (*once)(run_guarded(*command, launcher, args_json, {}));
    return true;
  }
  const auto taken = launcher->run_command(
      *command->lane, [command, launcher, args = std::string(args_json), once](std::stop_token stop) {
        (*once)(run_guarded(*command, launcher, args, std::move(stop)));
      });
  // A stopped launcher's call is refused as the last copy of `once` goes.
  if (taken == WorkerPool::Taken::full) (*once)(failed(lane_full_error(name)));
  return true;
}

}  // namespace tamberol::launcher
