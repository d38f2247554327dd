#pragma once

#include <string>

#include "app/launcher/snapshot.h"

namespace tamberol::launcher {

// The compact JSON texts the page reads. Keys in the page's order, every key present (null for an absent
// value), texts that are not valid UTF-8 repaired with U+FFFD, numbers in their shortest round-trip form and
// non-finite ones as null. Writing cannot fail.
// The answers of login and launch.
std::string account_view_text(const AccountView& account);
std::string instance_view_text(const InstanceView& instance);

// The compact JSON text of the snapshot: the payload of "launcher://snapshot" and the snapshot answer.
std::string serialize_snapshot(const LauncherSnapshot& snapshot);

}  // namespace tamberol::launcher
