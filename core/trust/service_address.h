#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::core::trust {

// The text without white space around it and without its trailing '/' characters.
std::string trim_service_address(std::string_view text);

// The service base address as the engine keeps it: the trimmed text, which must parse as a URL with the
// https scheme (also http when insecure transport is allowed) and a host. Otherwise the internal error with
// the details "CDN URL {text}: {reason}" or "CDN URL {text} must be https".
Result<std::string> check_service_address(std::string_view text, bool allow_insecure);

}  // namespace tamberol::core::trust
