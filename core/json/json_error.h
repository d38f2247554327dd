#pragma once

#include <cstdint>
#include <string>

namespace tamberol::core::json {

// A failure of the JSON reader or writer: a description and, when known, where in the text it happened.
struct JsonError {
  std::string description;
  uint32_t line = 0;  // 1-based; 0 when the failure has no position
  uint32_t column = 0;

  // "{description} at line {line} column {column}", or the description alone without a position.
  std::string text() const;
};

}  // namespace tamberol::core::json
