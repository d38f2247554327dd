#pragma once

#include <optional>
#include <string_view>

#include "core/config/remote_config.h"
#include "core/errors/error.h"
#include "core/semver/semver.h"
#include "core/trust/url_policy.h"

namespace tamberol::core {

// Judges a configuration document for the expected (already validated) channel: rejects it with an error,
// or gives the configuration with bad pieces dropped (each with a warning) and numbers clamped. Pure apart
// from the warnings, so a cached body is judged exactly as a fresh one.
Result<RemoteConfig> parse_config(std::string_view body, std::string_view expected_channel, const trust::UrlPolicy& policy);

// A launcher version of the document (member "min_version" or "latest_version"); a text that does not parse
// gives none with a warning.
std::optional<SemVer> parse_launcher_version(std::string_view member, std::optional<std::string_view> text);

}  // namespace tamberol::core
