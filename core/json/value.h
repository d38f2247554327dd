#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamberol::core::json {

// A parsed JSON value that keeps every object member in document order, duplicates included, so that
// record readers can refuse a member given twice, and remembers where in the text it ended.
class Value {
 public:
  enum class Type : uint8_t { null, boolean, negative, unsigned_integer, floating, string, array, object };

  Value() = default;
  static Value make_null();
  static Value make_bool(bool b);
  static Value make_negative(int64_t i);
  static Value make_unsigned(uint64_t u);
  static Value make_float(double d, std::string raw);
  static Value make_string(std::string s);
  static Value make_array();
  static Value make_object();

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool is_bool() const { return type_ == Type::boolean; }
  bool is_integer() const { return type_ == Type::negative || type_ == Type::unsigned_integer; }
  bool is_number() const { return is_integer() || type_ == Type::floating; }
  bool is_string() const { return type_ == Type::string; }
  bool is_array() const { return type_ == Type::array; }
  bool is_object() const { return type_ == Type::object; }

  bool as_bool() const { return bool_; }
  int64_t as_negative() const { return int_; }
  uint64_t as_unsigned() const { return uint_; }
  double as_double() const;
  // The text of a string; the literal digits of a floating-point number.
  const std::string& as_string() const { return text_; }

  // Array elements, or object member values (in document order, aligned with keys()).
  std::span<const Value> items() const { return children_; }
  std::span<const std::string> keys() const { return keys_; }
  size_t size() const { return children_.size(); }

  // The first member with this key, or null when there is none.
  const Value* find(std::string_view key) const;
  // How many members have this key.
  size_t count(std::string_view key) const;

  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }
  void set_position(uint32_t line, uint32_t column) {
    line_ = line;
    column_ = column;
  }

  // Building (used by the parser).
  void push_item(Value v) { children_.push_back(std::move(v)); }
  void push_member(std::string key, Value v) {
    keys_.push_back(std::move(key));
    children_.push_back(std::move(v));
  }

  // A short description for error texts, never quoting the value itself ("string", "integer", ...).
  std::string_view describe() const;

 private:
  Type type_ = Type::null;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double double_ = 0;
  uint32_t line_ = 0;
  uint32_t column_ = 0;
  std::string text_;
  std::vector<Value> children_;
  std::vector<std::string> keys_;
};

}  // namespace tamberol::core::json
