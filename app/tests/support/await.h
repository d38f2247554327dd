#pragma once

#include <chrono>
#include <thread>

namespace tamberol::testing {

// Waits in real time for something another thread does: true once `pred` holds, false after 20 s. The
// bound is generous so a loaded machine never fails a test that would pass, and a fault still ends it.
template <typename F>
bool await_true(F&& pred) {
  for (int i = 0; i < 20'000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace tamberol::testing
