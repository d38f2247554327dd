#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_error.h"
#include "core/json/parse.h"
#include "core/json/value.h"

namespace tamberol::core::json {

// Outcome of reading one typed value: nothing, or what was wrong with it.
using ReadError = std::optional<JsonError>;

// An error placed at a value.
JsonError error_at(const Value& v, std::string description);
// "invalid type: string, expected u64"
JsonError invalid_type(const Value& v, std::string_view expected);
// "invalid value: integer, expected u8"
JsonError invalid_value(const Value& v, std::string_view expected);

ReadError read(const Value& v, std::string& out);
ReadError read(const Value& v, bool& out);
ReadError read(const Value& v, double& out);
// Integers are read exactly: a floating-point number or a value outside T's range is refused.
ReadError read_signed(const Value& v, int64_t min, int64_t max, std::string_view name, int64_t& out);
ReadError read_unsigned(const Value& v, uint64_t max, std::string_view name, uint64_t& out);

template <std::integral T>
  requires(!std::same_as<T, bool>)
ReadError read(const Value& v, T& out) {
  constexpr auto name = [] {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    } else {
      return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    }
  }();
  if constexpr (std::is_signed_v<T>) {
    int64_t x = 0;
    if (auto e = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name, x)) return e;
    out = static_cast<T>(x);
  } else {
    uint64_t x = 0;
    if (auto e = read_unsigned(v, std::numeric_limits<T>::max(), name, x)) return e;
    out = static_cast<T>(x);
  }
  return std::nullopt;
}

// null reads as nothing.
template <typename T>
ReadError read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto e = read(v, inner)) return e;
  out = std::move(inner);
  return std::nullopt;
}

template <typename T>
ReadError read(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const Value& item : v.items()) {
    T element{};
    if (auto e = read(item, element)) return e;
    out.push_back(std::move(element));
  }
  return std::nullopt;
}

// A JSON object read as a map from its keys; a key given twice is refused.
template <typename T>
ReadError read(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  out.clear();
  const auto keys = v.keys();
  const auto values = v.items();
  for (size_t i = 0; i < keys.size(); ++i) {
    T element{};
    if (auto e = read(values[i], element)) return e;
    if (!out.emplace(keys[i], std::move(element)).second) {
      return error_at(values[i], fmt::format("duplicate key `{}`", keys[i]));
    }
  }
  return std::nullopt;
}

// Reads one record: a JSON object whose members are looked up by name (unknown members skipped, a known
// member given twice refused), or, where the record allows it, an array of the values in declaration order.
// The first failure is kept; later calls do nothing once one failed.
class Record {
 public:
  enum class ArrayForm { refused, accepted };

  // name is the record's type name as errors show it ("StateFile" → "struct StateFile").
  Record(const Value& v, std::string_view name, std::initializer_list<std::string_view> fields,
         ArrayForm array_form = ArrayForm::refused);

  template <typename T>
  Record& required(std::string_view key, T& out) {
    return field(key, true, [&out](const Value& v) { return read(v, out); });
  }

  // A missing member leaves out as it is.
  template <typename T>
  Record& optional(std::string_view key, T& out) {
    return field(key, false, [&out](const Value& v) { return read(v, out); });
  }

  // With a reader of the caller's: ReadError fn(const Value&).
  template <typename F>
  Record& required_with(std::string_view key, F&& fn) {
    return field(key, true, std::forward<F>(fn));
  }
  template <typename F>
  Record& optional_with(std::string_view key, F&& fn) {
    return field(key, false, std::forward<F>(fn));
  }

  // The member's value (for callers that inspect it themselves), or null when absent or failed.
  const Value* member(std::string_view key);

  bool ok() const { return !error_; }
  ReadError finish() const { return error_; }

 private:
  template <typename F>
  Record& field(std::string_view key, bool is_required, F&& fn) {
    if (error_) return *this;
    const Value* v = member(key);
    if (error_) return *this;
    if (!v) {
      if (is_required) error_ = error_at(value_, fmt::format("missing field `{}`", key));
      return *this;
    }
    if (auto e = fn(*v)) error_ = std::move(e);
    return *this;
  }

  const Value& value_;
  std::vector<std::string_view> fields_;
  std::string name_;
  ReadError error_;
};

// Parses a whole document and reads it as T with read(const Value&, T&).
template <typename T>
std::expected<T, JsonError> parse_as(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v).error());
  T out{};
  if (auto e = read(*v, out)) return std::unexpected(std::move(*e));
  return out;
}

}  // namespace tamberol::core::json
