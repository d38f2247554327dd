#pragma once

#include <cstddef>

namespace tamberol::core::platform {

// Makes the allocator hand blocks of at least `bytes` straight back to the system when they are freed.
// By default it raises that limit after the first such block is freed and from then on keeps freed
// chunk buffers in its per-thread pools, so a download with many threads stays resident far above the
// memory its chunk budget allows. Returns false when the allocator refused the setting.
bool release_large_blocks_at_once(size_t bytes);

}  // namespace tamberol::core::platform
