/*
 * Checks channel names and builds the two errors about them: one for a malformed name, one for a
 * name the service does not know.
 */
#include "core/remote/channel.h"

#include <fmt/format.h>

namespace tamberol::core {

bool is_valid_channel(std::string_view channel) {
  if (channel.empty() || channel.size() > 32 || channel.front() == '-') return false;
  for (char c : channel) {
    // The name goes unescaped into a file name and a URL path, so separators and dots must stay
    // out.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Error invalid_channel_error(std::string_view channel) {
  return Error{ErrorKind::invalid_data, "invalid_channel", fmt::format("{} is not a valid channel.", channel), "",
               false};
}

Error unknown_channel_error(std::string_view channel, std::string url) {
  // The fetch code compares this error code as text to decide on clearing the cache, so both must
  // change together.
  return Error{ErrorKind::invalid_data, "unknown_channel", fmt::format("The {} channel does not exist.", channel),
               std::move(url), false};
}

}  // namespace tamberol::core
