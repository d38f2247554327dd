#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamberol::core {

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// A server text made fit to show: trimmed, control characters other than the newline dropped, cut to at
// most n characters (Unicode scalar values). None for a blank text; a text of control characters only gives
// the empty text.
std::optional<std::string> clean_text(std::optional<std::string_view> text, size_t n);

}  // namespace tamberol::core
