#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json_error.h"

namespace tamberol::core::json {

// Pretty form of every file the launcher writes: two-space indentation, members in insertion order, no
// final newline. Fails only on text that is not valid UTF-8.
std::expected<std::string, JsonError> to_pretty(const nlohmann::ordered_json& doc);

}  // namespace tamberol::core::json
