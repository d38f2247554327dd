#pragma once

#include <string_view>

namespace tamberol::core::platform {

// The key under which a release lists the build for this target.
#if defined(_WIN32) && defined(_M_X64)
inline constexpr std::string_view kPlatformKey = "windows-x86_64";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#else
#error "unsupported target"
#endif

}  // namespace tamberol::core::platform
