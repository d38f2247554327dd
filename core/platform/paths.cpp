/*
 * Reads environment variables as optional strings and builds the per-user data folder from them,
 * so an unset variable stays distinct from an empty one.
 */
#include "core/platform/paths.h"

#include <cstdlib>

namespace tamberol::core::platform {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> user_data_home() {
  // A relative value is passed over, not resolved: XDG_DATA_HOME=data falls through to HOME.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env_var("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace tamberol::core::platform
