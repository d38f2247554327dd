/*
 * Builds a Launcher from the settings and the collaborators passed in, returning early with the
 * error when a required step fails. Version, data root, service address and keys are checked
 * before create_data_dirs, so a bad one leaves no folders behind. The stored state, running games
 * and accounts then go into the Engine, and the channel stored there picks the cached
 * configuration for the first LauncherState. The game-exit callback comes last because it needs
 * the finished Launcher.
 */
#include "app/launcher/setup.h"

#include <fmt/format.h>

#include "app/launcher/launch_flow.h"
#include "core/accounts/account_store.h"
#include "core/credentials/secret_service.h"
#include "core/fsutil/data_dirs.h"
#include "core/instances/registry.h"
#include "core/log/log.h"
#include "core/platform/target.h"
#include "core/remote/channel.h"
#include "core/remote/fetch_config.h"
#include "core/state/state.h"
#include "core/trust/allowlist.h"
#include "core/trust/keys.h"
#include "core/trust/service_address.h"

namespace tamberol::launcher {

std::string starting_channel(const std::optional<std::string>& stored) {
  // An invalid stored name is dropped silently; state.json keeps it.
  if (stored && core::is_valid_channel(*stored)) return *stored;
  return "live";
}

Result<std::shared_ptr<Launcher>> set_up_launcher(const SetupInputs& in) {
  const LauncherSettings& settings = in.settings;
  auto version = core::parse_semver(settings.version);
  if (!version) {
    return core::fail(core::internal_error(fmt::format("launcher version {}: {}", settings.version, version.error())));
  }
  const std::string version_text = core::to_string(*version);

  // Resolved even when data_root is given, so a missing default ends the set-up in both cases.
  auto default_root = in.default_root ? in.default_root() : core::default_data_root();
  if (!default_root) return core::fail(core::internal_error("no per-user data directory on this system"));

  // Everything built in is checked before the first folder is made.
  const std::string platform_key(core::platform::kPlatformKey);
  // This one policy also limits the redirects of both HTTP clients and goes into the engine, so
  // the host list is the same in all three.
  core::trust::UrlPolicy policy{core::trust::parse_allowlist(settings.host_allowlist), false};
  const auto key_entries = core::trust::parse_key_list(settings.manifest_keys);
  std::vector<core::trust::TrustedKey> keys = core::trust::builtin_keys(key_entries);
  const std::filesystem::path root = in.data_root ? *in.data_root : *default_root;
  std::string service_base = TRY(core::trust::check_service_address(settings.service_base, policy.allow_insecure));
  if (keys.empty()) return core::fail(core::no_trusted_keys_error());

  const core::DataDirs dirs = core::DataDirs::from_root(root);
  TRY_VOID(core::create_data_dirs(dirs));
  auto [state_path, state] = TRY(core::load_state(dirs));
  auto registry = core::load_instances(dirs);
  // The accounts, the launcher and the remote context share this one clock, so a clock passed in
  // governs them all alike.
  std::shared_ptr<LauncherClock> clock = in.clock ? in.clock : std::make_shared<SystemLauncherClock>();
  auto accounts = core::accounts::load_accounts(
      dirs, {.file_only = false,
             .keychain = in.keychain ? in.keychain : core::credentials::system_credential_store(),
             .clock = clock,
             .read = nullptr});

  const std::string agent = core::http::user_agent(version_text, platform_key);
  core::http::ClientOptions client_options;
  client_options.extra_ca_file = settings.extra_ca_file;
  client_options.redirect_policy = policy;
  auto api_client = TRY(core::http::build_api_client(agent, true, client_options));
  auto download_client = TRY(core::http::build_download_client(agent, true, client_options));

  core::EngineSetup setup;
  setup.dirs = dirs;
  setup.state_path = state_path;
  setup.state = std::move(state);
  setup.account_store = std::move(accounts);
  setup.launcher_version = version_text;
  setup.platform_key = platform_key;
  setup.url_policy = policy;
  setup.trusted_keys = std::move(keys);
  setup.allow_insecure = false;
  setup.cdn_base = std::move(service_base);
  // Copied rather than moved, because the exit callback is set on the same registry at the end.
  setup.instance_registry = registry;
  setup.api_client = std::move(api_client);
  setup.download_client = std::move(download_client);
  setup.blocking_pool = in.blocking_pool;
  std::shared_ptr<core::Engine> engine = TRY(core::make_engine(std::move(setup)));

  core::log::get("tamberol_launcher")
      ->info("Tamberol launcher {} on {} (data root {})", version_text, platform_key, root.string());

  LauncherInit init;
  init.engine = engine;
  init.version = *version;
  init.shell = in.shell;
  init.clock = clock;
  // The loaded state was moved into the engine above, so the stored channel has to be read back
  // from there.
  init.state.channel = starting_channel(engine->install_state.clone().channel);
  core::RemoteContext remote = core::remote_context(engine);
  remote.clock = clock;
  // Without a cached configuration for this channel, config stays unset and build_snapshot reports
  // the source as none until one is stored.
  if (auto cached = core::config_from_cache(remote, init.state.channel)) {
    init.state.config = core::CurrentConfig{cached->config, cached->fetched_at, core::SyncSource::cache};
  }
  init.free_space = in.free_space;
  auto launcher = Launcher::create(std::move(init));
  // The first figure, through the same query the launcher uses afterwards (unknown when it fails).
  const auto free = launcher->free_disk_space();
  launcher->with_lock([&](LauncherState& s) { s.disk_free = free; });

  // The registry must never keep the launcher alive: the report holds a weak reference.
  std::weak_ptr<Launcher> weak = launcher;
  // The Launcher owns the engine and the engine holds the registry, so a strong reference here
  // would close a cycle and none of them would be freed.
  registry->set_exit_callback(std::make_shared<const core::ExitCallback>(
      [weak](const core::GameExit& exit) { on_game_exit(weak, exit); }));
  return launcher;
}

}  // namespace tamberol::launcher
