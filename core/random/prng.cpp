/*
 * Draws numbers from a Mersenne Twister that each thread seeds on first use, so no lock is needed.
 */
#include "core/random/prng.h"

#include <random>

namespace tamberol::core::random {
namespace {

std::mt19937_64& generator() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

}  // namespace

uint32_t next_u32() { return static_cast<uint32_t>(generator()() >> 32); }

uint64_t uniform(uint64_t lo, uint64_t hi) {
  // The distribution requires lo <= hi, so a reversed range gives lo.
  if (hi <= lo) return lo;
  std::uniform_int_distribution<uint64_t> dist(lo, hi);
  return dist(generator());
}

}  // namespace tamberol::core::random
