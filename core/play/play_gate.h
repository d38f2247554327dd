#pragma once

#include <memory>
#include <span>
#include <string>

#include "core/accounts/account_store.h"
#include "core/config/remote_config.h"
#include "core/engine/engine.h"
#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/instances/registry.h"
#include "core/state/state.h"
#include "core/timeutil/clock.h"
#include "core/trust/keys.h"

namespace tamberol::core {

// What the checks before play read: the install state, the build folders, the trusted keys that re-verify
// the stored manifest, the accounts, the running games and the launcher's own version.
struct PlayServices {
  const StateStore& state;
  const DataDirs& dirs;
  std::span<const trust::TrustedKey> keys;
  accounts::AccountStore& accounts;
  std::shared_ptr<InstanceRegistry> registry;
  std::string launcher_version;
  const Clock& clock;
};

// Decides whether the channel's installed build may be played now and, if so, starts it. Checks, in
// order: installed, not in maintenance, stored manifest valid, every file present with its size, the
// session the configuration asks for. Blocking.
Result<InstanceRecord> start_game(const std::string& channel, const PlayServices& services,
                                  const RemoteConfig* config);
Result<InstanceRecord> start_game(const std::string& channel, const Engine& engine, const RemoteConfig* config);

}  // namespace tamberol::core
