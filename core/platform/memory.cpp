#include "core/platform/memory.h"

#include <climits>
#include <malloc.h>

namespace tamberol::core::platform {

bool release_large_blocks_at_once(size_t bytes) {
  // A fixed threshold also ends the allocator's habit of moving it up on its own.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes > INT_MAX ? INT_MAX : bytes)) == 1;
}

}  // namespace tamberol::core::platform
