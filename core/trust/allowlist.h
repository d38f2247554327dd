#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamberol::core::trust {

// The host allowlist from its built-in text: split at every ',', each part trimmed of white space and of
// trailing '.', empty parts dropped, the rest in ASCII lower case.
std::vector<std::string> parse_allowlist(std::string_view text);

}  // namespace tamberol::core::trust
