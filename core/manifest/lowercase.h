#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::core::manifest {

// The full Unicode lower-case mapping of a UTF-8 text (multi-character results and the final-sigma rule
// included, no normalisation), as ICU's root locale gives it. Fails only when ICU itself does.
Result<std::string> to_lower_full(std::string_view utf8);

}  // namespace tamberol::core::manifest
