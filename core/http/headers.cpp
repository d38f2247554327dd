/*
 * Keeps header fields as an ordered list of name and value pairs, searched from the front with
 * ASCII-only case folding, and judges names and values byte by byte. Adding a field runs no check,
 * so callers use the two validators themselves.
 */
#include "core/http/headers.h"

#include <algorithm>

namespace tamberol::core::http {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equals_ignore_case(field.first, name); });
}

void Headers::extend_last(std::string_view more) {
  if (fields_.empty()) return;
  fields_.back().second += ' ';
  fields_.back().second += more;
}

// The view points into the stored string, so changing the fields can leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (equals_ignore_case(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, an uncast 0xC3 would be negative and refused as below 0x20.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

}  // namespace tamberol::core::http
