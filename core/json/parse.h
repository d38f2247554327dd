#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/json/json_error.h"
#include "core/json/value.h"

namespace tamberol::core::json {

inline constexpr size_t kMaxDepth = 128;

// Strict parse of one whole JSON document: a UTF-8 byte-order mark, invalid UTF-8, nesting deeper than
// kMaxDepth and anything but white space after the value are refused. Error texts never quote input.
std::expected<Value, JsonError> parse(std::string_view text);

}  // namespace tamberol::core::json
