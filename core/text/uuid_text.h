#pragma once

#include <string_view>

// The text forms of a UUID, shared by the launcher's records and the installer that recognises them (the
// installer compiles this unit in: it needs nothing but the standard library).
namespace tamberol::core {

// 8-4-4-4-12 hexadecimal digits, either case.
bool is_hyphenated_uuid(std::string_view text);

// A UUID in one of the usual text forms: 32 hex digits, hyphenated, in braces, or after "urn:uuid:".
bool is_valid_uuid(std::string_view text);

}  // namespace tamberol::core
