#pragma once

#include <cstdint>
#include <string_view>

// The launcher's version. It lives in one small unit that each launcher executable links for itself
// (app/config/version.cmake), so a second launcher of another version is the same objects relinked.
namespace tamberol::launcher::config {

struct VersionNumbers {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
};

// "0.2.1", or with a pre-release part ("0.3.0-rc.1").
std::string_view launcher_version();
// The numeric part alone.
VersionNumbers launcher_version_numbers();

}  // namespace tamberol::launcher::config
