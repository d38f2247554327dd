/*
 * Decides whether a channel's game may start and, if so, assembles the launch request. The checks
 * run in a fixed order (installed, maintenance, files, session) and the first that fails
 * determines the error the player sees, so a missing build is reported as such even during
 * maintenance. Only when all have passed does launch_instance get the request.
 */
#include "core/play/play_gate.h"

#include "core/credentials/session_storage.h"
#include "core/fsutil/files.h"
#include "core/manifest/verify.h"
#include "core/platform/process.h"
#include "core/play/launch.h"
#include "core/session/login.h"

namespace tamberol::core {
namespace {

Error gate_error(ErrorKind kind, const char* code, std::string message, std::string details = {}) {
  return Error{kind, code, std::move(message), std::move(details), false};
}

Error build_damaged(std::string details) {
  return gate_error(ErrorKind::not_installed, "build_damaged", "Some game files are missing or damaged. Run a repair.",
                    std::move(details));
}

enum class SessionMode { required, none, when_selected };

// Without a config it is unknown whether a login is needed, so a selected account is used and its
// absence tolerated. With a config, the presence of login_url decides between a required session
// and none.
SessionMode session_mode(const RemoteConfig* config) {
  if (!config) return SessionMode::when_selected;
  return config->login_url ? SessionMode::required : SessionMode::none;
}

}  // namespace

Result<InstanceRecord> start_game(const std::string& channel, const PlayServices& s, const RemoteConfig* config) {
  auto record = s.state.installed_build(channel);
  if (!record) return fail(gate_error(ErrorKind::not_installed, "not_installed", "The game is not installed yet."));

  if (config && config->maintenance.active) {
    return fail(gate_error(ErrorKind::unavailable, "maintenance",
                           config->maintenance.message.value_or("The game is down for maintenance.")));
  }

  auto manifest = manifest::load_build_manifest(s.dirs, s.keys, *record);
  if (!manifest) return fail(build_damaged(error_text(manifest.error())));
  const manifest::Payload& payload = (*manifest)->payload();

  const auto build_path = s.dirs.builds / record->dir;
  // Compares kind and size with the manifest without reading contents in this loop, and stops at
  // the first file that differs. A link is refused even if its target has the right size.
  for (const auto& file : payload.files) {
    const auto info = platform::path_info(join_manifest_path(build_path, file.path));
    if (!info.exists || info.is_directory || info.is_symlink || info.size != file.size) {
      return fail(build_damaged(file.path));
    }
  }

  std::optional<LaunchSession> session;
  const SessionMode mode = session_mode(config);
  if (mode != SessionMode::none) {
    auto account = s.accounts.selected_account();
    // With no config and no selected account, the start goes on without a session.
    if (!account && mode == SessionMode::required) {
      return fail(gate_error(ErrorKind::auth, "sign_in_required", "Sign in to play."));
    }
    if (account) {
      // Applies to an optional account too: once one is selected, an expired session or an
      // unreadable token stops the start instead of falling back to playing without it.
      if (session::is_session_expired(*account, s.clock.unix_ms())) {
        return fail(gate_error(ErrorKind::auth, "session_expired", "Your session expired. Sign in again."));
      }
      auto token = credentials::read_session_token(s.accounts.sessions(), account->id, account->storage);
      if (!token) return fail(token.error());
      session = LaunchSession{account->id, account->display_name, std::move(*token)};
    }
  }

  LaunchRequest request;
  request.session = std::move(session);
  request.build_path = build_path;
  request.build_dir = record->dir;
  request.launch_spec = payload.launch;
  request.channel = channel;
  request.version = payload.version;
  request.launcher_version = s.launcher_version;
  auto started = launch_instance(s.registry, std::move(request));
  if (!started) return started;
  // Reached only after a successful start; the record has an account id only if a session was
  // passed.
  if (started->account_id) s.accounts.touch_account(*started->account_id);
  return started;
}

// Gathers the services from the engine, adds the system clock and calls the overload above.
// engine.account_store is dereferenced here, so it must be set.
Result<InstanceRecord> start_game(const std::string& channel, const Engine& engine, const RemoteConfig* config) {
  const SystemClock clock;
  const PlayServices services{engine.install_state,   engine.dirs,
                              engine.trusted_keys,    *engine.account_store,
                              engine.instance_registry, engine.launcher_version,
                              clock};
  return start_game(channel, services, config);
}

}  // namespace tamberol::core
