#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamberol::core::http {

// Header fields of a request or response in the order they came, looked up without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value);
  void clear() { fields_.clear(); }
  // Drops every field with this name.
  void remove(std::string_view name);
  // Continues the value of the last field (an obsolete folded header line).
  void extend_last(std::string_view more);

  // The value of the first field with this name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool empty() const { return fields_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equals_ignore_case(std::string_view a, std::string_view b);

// A field name is a token: visible ASCII without separators.
bool valid_header_name(std::string_view name);
// A field value may hold tabs but no other control byte (below 0x20, or 0x7F): a CR or LF would let the
// value start another header line, and the transport does not check.
bool valid_header_value(std::string_view value);

}  // namespace tamberol::core::http
