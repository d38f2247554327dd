#pragma once

#include <array>
#include <cstdint>

namespace tamberol::core::platform {

// 16 bytes from the operating system's random source (for identifiers, never for back-off jitter).
std::array<uint8_t, 16> os_random_16();

}  // namespace tamberol::core::platform
