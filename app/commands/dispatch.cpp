#include "app/commands/dispatch.h"

#include <array>
#include <atomic>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/launcher/launcher.h"

namespace tamberol::launcher {
namespace {

struct Command {
  std::string_view name;
  CommandFn run;
  bool own_thread;  // waits on the network or on the game's start
};

constexpr std::array<Command, 15> kCommands{{
    {"login", login_command, true},
    {"repair", repair_command, false},
    {"launch", launch_command, true},
    {"refresh", refresh_command, true},
    {"install", install_command, false},
    {"snapshot", snapshot_command, false},
    {"ui_ready", ui_ready_command, false},
    {"cancel_task", cancel_task_command, false},
    {"set_channel", set_channel_command, false},
    {"open_folder", open_folder_command, false},
    {"dismiss_error", dismiss_error_command, false},
    {"open_external", open_external_command, false},
    {"select_account", select_account_command, false},
    {"remove_account", remove_account_command, false},
    {"launcher_update_install", launcher_update_install_command, true},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Answers a taken call exactly once. A call dropped unanswered (its thread could not be started) is refused.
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
  if (!command->own_thread) {
    (*once)(run_guarded(*command, launcher, args_json, {}));
    return true;
  }
  launcher->spawn(fmt::format("cmd-{}", name), [command, launcher, args = std::string(args_json), once](std::stop_token stop) {
    (*once)(run_guarded(*command, launcher, args, std::move(stop)));
  });
  return true;
}

}  // namespace tamberol::launcher
