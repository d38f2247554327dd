#pragma once

#include <chrono>

#include "installer/result.h"

namespace tamberol::setup {

enum class SecretsRemoved {
  some,               // the Secret Service held some and they are gone
  none,               // it held none
  no_secret_service,  // libsecret is not installed: the launcher, which needs it, cannot have stored any
};

// Removes every session secret the launcher filed in the desktop's Secret Service, whatever the account,
// found by the launcher's own schema and service. libsecret is loaded at run time, so that the installer
// still starts where it is missing. A Secret Service that gives no answer within the time limit (a keyring
// waiting on a prompt) is a failure, as is one that cannot be reached.
Result<SecretsRemoved> remove_launcher_secrets(std::chrono::milliseconds time_limit);

}  // namespace tamberol::setup
