#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tamberol::core {

// A Semantic Versioning 2.0.0 version: MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after '-', empty when there are none
  std::string build;  // dot-separated identifiers after '+', empty when there are none

  // Precedence order (major, minor, patch numerically; a pre-release below its release; pre-release
  // identifiers one by one, numeric ones numerically and below alphanumeric ones), and then build metadata
  // as a final tie-break so that the order is total: versions compare equal only when their texts are.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

// Strict parse of the whole text: no leading 'v', no white space, no leading zeros in the three numbers or
// in numeric pre-release identifiers, no empty identifiers, numbers within 64 bits. The error is a short
// description of the first fault.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The canonical text ("1.2.3-rc.1+build.5").
std::string to_string(const SemVer& v);

}  // namespace tamberol::core
