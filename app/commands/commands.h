#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "app/commands/dispatch.h"
#include "core/errors/error.h"

namespace tamberol::launcher {

// One page command: reads its own arguments from the argument object's text and gives the answer. The
// synchronous ones never wait on the network; the others run on the fixed workers of their lane (stop is
// raised only when the launcher ends).
using CommandFn = Answer (*)(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);

Answer install_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer repair_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer snapshot_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer ui_ready_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer cancel_task_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer set_channel_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer open_folder_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer dismiss_error_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer open_external_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer select_account_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer remove_account_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);

Answer login_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer launch_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer refresh_command(const std::shared_ptr<Launcher>& launcher, std::string_view args, std::stop_token stop);
Answer launcher_update_install_command(const std::shared_ptr<Launcher>& launcher, std::string_view args,
                                       std::stop_token stop);

// The answer of a failed command: the error in its IPC form.
Answer failed(const core::Error& error);
// null on success, the error otherwise.
Answer answer_of(const core::Status& status);

// The longest address open_external takes; anything longer is no link a player clicks.
inline constexpr size_t kMaxExternalUrlBytes = 8192;

}  // namespace tamberol::launcher
