/*
 * Picks the one text form that a string's length allows, then checks its characters. Nothing is
 * trimmed, and the version and variant digits are not examined.
 */
#include "core/text/uuid_text.h"

#include <algorithm>
#include <cctype>

namespace tamberol::core {
namespace {

// The cast matters: isxdigit is undefined for a negative char.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool is_valid_uuid(std::string_view s) {
  if (s.size() == 32) return std::all_of(s.begin(), s.end(), is_hex);
  if (s.size() == 36) return is_hyphenated_uuid(s);
  // 38 is 36 plus two braces; 45 below is 36 plus the nine characters of the prefix, which matches
  // in either case.
  if (s.size() == 38) return s.front() == '{' && s.back() == '}' && is_hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45) return iequals(s.substr(0, 9), "urn:uuid:") && is_hyphenated_uuid(s.substr(9));
  return false;
}

}  // namespace tamberol::core
