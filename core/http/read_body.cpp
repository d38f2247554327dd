/*
 * Collects a response body into one string through a sink passed to the response's read_body,
 * checking the size before the read and again at each piece.
 */
#include "core/http/read_body.h"

#include <algorithm>

#include <fmt/format.h>

namespace tamberol::core::http {

Result<std::string> read_body_limited(Response response, uint64_t limit, std::string_view label) {
  const std::optional<uint64_t> announced = response.content_length();
  if (announced && *announced > limit) {
    return fail(response_too_large_error(label, fmt::format("{} bytes, limit {}", *announced, limit)));
  }
  std::string body;
  body.reserve(static_cast<size_t>(std::min<uint64_t>(limit, announced.value_or(8192))));
  TRY_VOID(response.read_body([&](std::string_view piece) -> Status {
    const uint64_t total = body.size() + piece.size();
    if (total > limit) return fail(response_too_large_error(label, fmt::format("more than {} bytes", limit)));
    // With capacity 8192, limit 10000 and total 9000, this asks for min(10000, max(9000, 16384)),
    // which is 10000.
    if (total > body.capacity()) {
      // Grow as usual, but never past the limit.
      body.reserve(static_cast<size_t>(std::min<uint64_t>(limit, std::max<uint64_t>(total, 2 * body.capacity()))));
    }
    body.append(piece);
    return {};
  }));
  return body;
}

}  // namespace tamberol::core::http
