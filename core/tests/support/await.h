#pragma once

#include <chrono>
#include <thread>

namespace tamberol::testing {

// Waits in real time for something another thread does: true once `pred` holds, false after `limit`. The
// default bound is generous so a loaded machine never fails a test that would pass, and a fault still
// ends it.
template <typename F>
bool await_true(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace tamberol::testing
