/*
 * Builds and queries the nodes of a parsed JSON tree. The factories set the type tag and the one
 * slot that belongs to it, leaving the other slots at their defaults, so callers test the type
 * before they trust an accessor. Object lookups walk the keys in document order.
 */
#include "core/json/value.h"

namespace tamberol::core::json {

Value Value::make_null() { return Value(); }

Value Value::make_bool(bool b) {
  Value v;
  v.type_ = Type::boolean;
  v.bool_ = b;
  return v;
}

Value Value::make_negative(int64_t i) {
  Value v;
  v.type_ = Type::negative;
  v.int_ = i;
  return v;
}

Value Value::make_unsigned(uint64_t u) {
  Value v;
  v.type_ = Type::unsigned_integer;
  v.uint_ = u;
  return v;
}

// raw shares text_ with strings, which is why as_string() gives the digits of a floating-point
// number.
Value Value::make_float(double d, std::string raw) {
  Value v;
  v.type_ = Type::floating;
  v.double_ = d;
  v.text_ = std::move(raw);
  return v;
}

Value Value::make_string(std::string s) {
  Value v;
  v.type_ = Type::string;
  v.text_ = std::move(s);
  return v;
}

Value Value::make_array() {
  Value v;
  v.type_ = Type::array;
  return v;
}

Value Value::make_object() {
  Value v;
  v.type_ = Type::object;
  return v;
}

// Integers above 2^53 may be rounded here. A value that is no number falls to the default case and
// gives 0.
double Value::as_double() const {
  switch (type_) {
    case Type::negative: return static_cast<double>(int_);
    case Type::unsigned_integer: return static_cast<double>(uint_);
    default: return double_;
  }
}

// keys_ and children_ grow together in push_member(), so one index serves both. Arrays have no
// keys and give null.
const Value* Value::find(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &children_[i];
  }
  return nullptr;
}

size_t Value::count(std::string_view key) const {
  size_t n = 0;
  for (const auto& k : keys_) n += (k == key);
  return n;
}

std::string_view Value::describe() const {
  switch (type_) {
    case Type::null: return "null";
    case Type::boolean: return "boolean";
    case Type::negative:
    case Type::unsigned_integer: return "integer";
    case Type::floating: return "floating point";
    case Type::string: return "string";
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "value";
}

}  // namespace tamberol::core::json
