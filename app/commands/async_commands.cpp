/*
 * Runs the commands that wait on the network or on the game's start. invoke_handler hands them to
 * the workers of their lane, so they must not count on the caller's thread. Bad arguments become a
 * refusal, a failed operation becomes an error, and login, refresh and the update's installation
 * pass stop on to the calls they wait for.
 */
#include "app/commands/args.h"
#include "app/commands/command_errors.h"
#include "app/commands/commands.h"
#include "app/launcher/launch_flow.h"
#include "app/launcher/launcher.h"
#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "core/log/log.h"
#include "core/remote/fetch_config.h"
#include "core/remote/fetch_status.h"
#include "core/session/login.h"

namespace tamberol::launcher {

Answer login_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token stop) {
  auto args = CommandArgs::parse("login", text);
  if (!args) return Answer::refused(args.error());
  auto input = args->login_input("input");
  if (!input) return Answer::refused(input.error());

  // The configuration in force now: a refresh that lands during the request does not change where it goes.
  auto config = launcher->with_lock([](LauncherState& s) {
    // The shared pointer is copied out under the lock, which keeps the configuration alive for the
    // whole request without holding the lock over the network.
    return s.config ? s.config->config : std::shared_ptr<const core::RemoteConfig>();
  });
  if (!config || !config->login_url) return failed(auth_disabled_error());
  const auto& engine = *launcher->engine();
  auto account = core::session::login_account(*config->login_url, *input, *engine.account_store, engine.api_client, stop);
  if (!account) return failed(account.error());
  // Reached only after a successful login, so a failed one wakes nobody.
  launcher->snapshot_notify.notify_one();
  // Written as the snapshot writes an account, so the keys keep the page's order.
  return Answer::ok_text(account_view_text(account_view(*account, launcher->clock().unix_ms())));
}

Answer launch_command(const std::shared_ptr<Launcher>& launcher, std::string_view, std::stop_token) {
  auto started = launch_game(launcher);
  if (!started) return failed(started.error());
  return Answer::ok_text(instance_view_text(instance_view(*started)));
}

Answer refresh_command(const std::shared_ptr<Launcher>& launcher, std::string_view, std::stop_token stop) {
  const std::string channel = current_channel(*launcher);
  // Kept and not returned at once, so the server status is fetched even when the configuration
  // could not be. The answer tells of the configuration alone; a failed status goes only to the
  // debug log.
  const core::Status fetched = core::fetch_config(*launcher, launcher->remote(), channel, stop);
  // Forced, so the 10-second rule between status fetches does not hold it back.
  if (auto status = core::fetch_server_status(*launcher, launcher->remote(), true, stop); !status) {
    core::log::get("tamberol_launcher::commands")->debug("server status: {}", core::error_text(status.error()));
  }
  return answer_of(fetched);
}

Answer launcher_update_install_command(const std::shared_ptr<Launcher>& launcher, std::string_view,
                                       std::stop_token stop) {
  auto updater = launcher->self_update();
  // The updater may be absent, which is an error for the page and not a silent success.
  if (!updater) return failed(no_launcher_update_error());
  return answer_of(updater->install(launcher, std::move(stop)));
}

}  // namespace tamberol::launcher
