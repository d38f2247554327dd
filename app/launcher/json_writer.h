#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberol::launcher {

// Writes compact JSON straight into a string: the snapshot is rebuilt ten times a second during a job, so
// it is written without building a document first. Texts that are not valid UTF-8 are repaired with U+FFFD;
// numbers that are not finite are written as null. The caller nests the calls correctly.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The next value belongs to this member.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool b);
  JsonWriter& number(uint64_t n);
  JsonWriter& number(int64_t n);
  JsonWriter& number(uint32_t n) { return number(static_cast<uint64_t>(n)); }
  // The shortest text that reads back as the same double.
  JsonWriter& number(double d);
  JsonWriter& string(std::string_view s);
  JsonWriter& string(const std::string& s) { return string(std::string_view(s)); }
  JsonWriter& string(const char* s) { return string(std::string_view(s)); }

  JsonWriter& string(const std::optional<std::string>& s) { return s ? string(std::string_view(*s)) : null(); }
  JsonWriter& number(const std::optional<uint64_t>& n) { return n ? number(*n) : null(); }
  JsonWriter& number(const std::optional<int64_t>& n) { return n ? number(*n) : null(); }
  JsonWriter& number(const std::optional<double>& d) { return d ? number(*d) : null(); }

 private:
  void before_value();
  // A JSON string of s, repaired when it is not valid UTF-8.
  void text(std::string_view s);
  void escaped(std::string_view valid_utf8);

  std::string& out_;
  // Per open container: whether a value was written in it yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace tamberol::launcher
