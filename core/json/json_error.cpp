/*
 * Formats a JSON failure as text, leaving out the position when line is 0.
 */
#include "core/json/json_error.h"

#include <fmt/format.h>

namespace tamberol::core::json {

std::string JsonError::text() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

}  // namespace tamberol::core::json
