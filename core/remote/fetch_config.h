#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "core/errors/error.h"
#include "core/remote/config_sink.h"
#include "core/remote/loaded_config.h"
#include "core/remote/remote_context.h"

namespace tamberol::core {

inline constexpr uint64_t kConfigBodyLimit = 2 * 1024 * 1024;

// The channel's cached configuration alone (start-up, a channel switch); none for a bad channel name or
// when no usable cache exists.
std::optional<LoadedConfig> config_from_cache(const RemoteContext& ctx, std::string_view channel);

// One conditional request for the channel's configuration, the cached copy standing in when it fails (the
// outcome then carries the error). An error only when there is nothing to put in force.
Result<LoadedConfig> fetch_remote_config(const RemoteContext& ctx, std::string_view channel,
                                         std::stop_token stop = {});

// One refresh of the selected channel's configuration, stored in the launcher's state. Success without
// effect when the channel is not (or no longer) the selected one; the fetch's error otherwise, also when the
// cached copy was put in force in its place.
Status fetch_config(ConfigSink& sink, const RemoteContext& ctx, std::string_view channel, std::stop_token stop = {});

}  // namespace tamberol::core
