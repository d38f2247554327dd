#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/launcher/snapshot.h"

namespace tamberol::launcher {

// The JSON forms the page reads. Keys in the page's order, every key present (null for an absent value),
// texts that are not valid UTF-8 repaired with U+FFFD, numbers in their shortest round-trip form and
// non-finite ones as null. Writing cannot fail.
nlohmann::ordered_json account_view_json(const AccountView& account);
nlohmann::ordered_json instance_view_json(const InstanceView& instance);

// The compact JSON text of the snapshot: the payload of "launcher://snapshot" and the snapshot answer.
std::string serialize_snapshot(const LauncherSnapshot& snapshot);

}  // namespace tamberol::launcher
