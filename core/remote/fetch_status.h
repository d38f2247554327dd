#pragma once

#include <chrono>
#include <stop_token>

#include "core/errors/error.h"
#include "core/remote/config_sink.h"
#include "core/remote/remote_context.h"

namespace tamberol::core {

inline constexpr uint64_t kStatusBodyLimit = 16 * 1024;
// Unforced status fetches are at least this far apart, counted from the end of the last stored one.
inline constexpr std::chrono::seconds kStatusThrottle{10};

// Fetches the status document of the configuration in force and stores it as the launcher's server status.
// Success without effect when there is no configuration, when an unforced call comes too soon after the last
// one, or when the channel changed meanwhile; a failure is stored as state unknown and returned.
Status fetch_server_status(ConfigSink& sink, const RemoteContext& ctx, bool force, std::stop_token stop = {});

}  // namespace tamberol::core
