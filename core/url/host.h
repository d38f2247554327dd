#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/url/parse_error.h"

namespace tamberol::core::url {

struct Host {
  enum class Kind : uint8_t {
    domain,  // an ASCII domain name, lower case
    ipv4,
    ipv6,
    opaque,  // the host of a non-special URL, percent-encoded as given
    empty,   // the empty host of file: and non-special URLs ("sc://")
  };

  Kind kind = Kind::empty;
  std::string name;  // the domain or opaque text
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};

  // The host as a URL writes it: a domain or opaque text as is, dotted decimal, or "[...]" with
  // the longest run of zero pieces compressed.
  std::string serialize() const;

  bool operator==(const Host&) const = default;
};

// Parses the host part of an authority; `special` selects the domain rules of http(s)-like schemes
// over the opaque host of the others.
std::expected<Host, ParseError> parse_host(std::string_view input, bool special);

std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const std::array<uint16_t, 8>& pieces);

}  // namespace tamberol::core::url
