/*
 * Turns parsed JSON values into typed C++ values and reports a mismatch as an error at the value's
 * line and column. The scalar readers test the type and range before they assign, so out keeps its
 * old content on failure. Record checks the shape of a whole object or array in its constructor
 * and keeps a failure in error_, which member() and the chained field readers test before doing
 * any work.
 */
#include "core/json/record.h"

#include <algorithm>
#include <cmath>

namespace tamberol::core::json {

JsonError error_at(const Value& v, std::string description) {
  return JsonError{std::move(description), v.line(), v.column()};
}

JsonError invalid_type(const Value& v, std::string_view expected) {
  return error_at(v, fmt::format("invalid type: {}, expected {}", v.describe(), expected));
}

JsonError invalid_value(const Value& v, std::string_view expected) {
  return error_at(v, fmt::format("invalid value: {}, expected {}", v.describe(), expected));
}

ReadError read(const Value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.as_string();
  return std::nullopt;
}

ReadError read(const Value& v, bool& out) {
  if (!v.is_bool()) return invalid_type(v, "a boolean");
  out = v.as_bool();
  return std::nullopt;
}

ReadError read(const Value& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.as_double();
  return std::nullopt;
}

ReadError read_signed(const Value& v, int64_t min, int64_t max, std::string_view name, int64_t& out) {
  if (!v.is_integer()) return invalid_type(v, name);
  // The negative type is checked against the lower bound alone: for i8, -129 is below -128 and is
  // refused.
  if (v.type() == Value::Type::negative) {
    if (v.as_negative() < min) return invalid_value(v, name);
    out = v.as_negative();
    return std::nullopt;
  }
  // Compared as unsigned, before the cast: 2^64 - 1 cast to int64_t first would become -1 and pass
  // the upper bound.
  if (v.as_unsigned() > static_cast<uint64_t>(max)) return invalid_value(v, name);
  out = static_cast<int64_t>(v.as_unsigned());
  return std::nullopt;
}

ReadError read_unsigned(const Value& v, uint64_t max, std::string_view name, uint64_t& out) {
  if (!v.is_integer()) return invalid_type(v, name);
  // The type test comes first because a value built by make_negative leaves the unsigned slot at
  // 0, so -5 would otherwise read as 0.
  if (v.type() == Value::Type::negative || v.as_unsigned() > max) return invalid_value(v, name);
  out = v.as_unsigned();
  return std::nullopt;
}

Record::Record(const Value& v, std::string_view name, std::initializer_list<std::string_view> fields,
               ArrayForm array_form)
    : value_(v), fields_(fields), name_(fmt::format("struct {}", name)) {
  if (v.is_object()) {
    // A known member given twice is refused even when nothing reads it.
    const auto keys = v.keys();
    const auto values = v.items();
    for (size_t i = 0; i < keys.size() && !error_; ++i) {
      if (std::find(fields_.begin(), fields_.end(), keys[i]) == fields_.end()) continue;
      // Looks back at earlier keys, so the error lands on the repeat: for a, b, a it is placed at
      // the third value.
      for (size_t j = 0; j < i; ++j) {
        if (keys[j] == keys[i]) {
          error_ = error_at(values[i], fmt::format("duplicate field `{}`", keys[i]));
          break;
        }
      }
    }
    return;
  }
  if (v.is_array() && array_form == ArrayForm::accepted) {
    // Optional fields count too: an array has no way to leave one out. The equal sizes also keep
    // the index computed in member() in bounds.
    if (v.size() != fields_.size()) {
      error_ = error_at(v, fmt::format("invalid length {}, expected {} with {} elements", v.size(), name_,
                                       fields_.size()));
    }
    return;
  }
  error_ = invalid_type(v, name_);
}

const Value* Record::member(std::string_view key) {
  if (error_) return nullptr;
  if (value_.is_object()) return value_.find(key);
  // The position of the name in fields_ is the array index, so with sha256, offset, size, csize
  // the key "size" gives element 2.
  auto it = std::find(fields_.begin(), fields_.end(), key);
  if (it == fields_.end()) return nullptr;
  return &value_.items()[static_cast<size_t>(it - fields_.begin())];
}

}  // namespace tamberol::core::json
