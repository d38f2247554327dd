/*
 * Turns a comma-separated text into host entries in one pass. Order and duplicates are kept, and
 * nothing checks that an entry is a valid host name.
 */
#include "core/trust/allowlist.h"

namespace tamberol::core::trust {

std::vector<std::string> parse_allowlist(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // After the last part, start goes one past the size, which is what ends the loop.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;

    const auto first = part.find_first_not_of(kBlank);
    part = first == std::string_view::npos ? std::string_view() : part.substr(first, part.find_last_not_of(kBlank) - first + 1);
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (part.empty()) continue;
    std::string entry(part);
    for (char& c : entry) {
      // Only ASCII letters change, whatever the locale; other bytes stay as they are.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tamberol::core::trust
