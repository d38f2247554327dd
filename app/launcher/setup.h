#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/launcher/launcher.h"
#include "app/settings/settings.h"
#include "core/credentials/credential_store.h"
#include "core/runtime/blocking_pool.h"

namespace tamberol::launcher {

// What the set-up of the launcher takes. Only the first four matter outside tests.
struct SetupInputs {
  // TAMBEROL_ROOT when it is set and not empty, used exactly as given; none otherwise.
  std::optional<std::filesystem::path> data_root;
  LauncherSettings settings;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<LauncherClock> clock;  // null: the system clock

  // The per-user default data folder; null: the system's.
  std::function<std::optional<std::filesystem::path>()> default_root;
  // Where session tokens go; null: the system's credential store.
  std::shared_ptr<core::credentials::CredentialStore> keychain;
  // The free-space query of the data root's volume; null: the operating system's.
  std::function<std::optional<uint64_t>()> free_space;
  // The engine's threads for blocking work; null: the engine makes its own.
  std::shared_ptr<core::runtime::BlockingPool> blocking_pool;
};

// The launcher's set-up without its window: settings and keys checked before any folder is made, the data
// folders, the install state, the running games and the accounts, both HTTP clients, the engine, the
// channel and its cached configuration, the free space, the Launcher, and the game-exit report. The caller
// then adds the tray, fits the window and starts the loops.
Result<std::shared_ptr<Launcher>> set_up_launcher(const SetupInputs& inputs);

// The stored channel when it is a valid channel name, else "live".
std::string starting_channel(const std::optional<std::string>& stored);

}  // namespace tamberol::launcher
