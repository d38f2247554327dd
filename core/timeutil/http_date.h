#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamberol::core {

// An HTTP date (the preferred "Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete "Sunday, 06-Nov-94 08:49:37 GMT"
// and "Sun Nov  6 08:49:37 1994") as milliseconds since the Unix epoch; none when the text is none of these
// or names a time before 1970.
std::optional<int64_t> parse_http_date_ms(std::string_view text);

}  // namespace tamberol::core
