#pragma once

#include <cstdint>

namespace tamberol::core::random {

// A per-thread, non-cryptographic generator for temporary names, fallback names and back-off jitter.
uint32_t next_u32();
// Uniform in [lo, hi], both included.
uint64_t uniform(uint64_t lo, uint64_t hi);

}  // namespace tamberol::core::random
