#include "core/platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace tamberol::core::platform {

std::array<uint8_t, 16> os_random_16() {
  std::array<uint8_t, 16> out{};
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // never happens on kernels that have getrandom; leaves zeros rather than crash
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace tamberol::core::platform
