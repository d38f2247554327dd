#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamberol::core::text {

// Decodes UTF-8 into code points; an ill-formed sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(const std::vector<char32_t>& cps);
bool is_valid_utf8(std::string_view s);
// The White_Space property of Unicode.
bool is_unicode_whitespace(char32_t cp);
// Below U+0020, or U+007F to U+009F.
bool is_control(char32_t cp);

// Server text made safe for a log line: control characters written as \u{..} escapes, so no text can
// start a line of its own.
std::string escape_controls(std::string_view s);

}  // namespace tamberol::core::text
