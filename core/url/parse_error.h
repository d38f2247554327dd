#pragma once

#include <cstdint>
#include <string_view>

namespace tamberol::core::url {

// Why a text is not a URL. Only failures are reported: the parser repairs everything it may.
enum class ParseError : uint8_t {
  empty_host,
  idna,
  invalid_port,
  invalid_ipv4,
  invalid_ipv6,
  invalid_domain_character,
  relative_url_without_base,
  relative_url_with_opaque_base,
  too_long,
};

// The reason as the trust checks report it ("relative URL without a base").
std::string_view parse_error_text(ParseError error);

}  // namespace tamberol::core::url
