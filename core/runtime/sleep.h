#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace tamberol::core::runtime {

// Sleeps for the duration unless the token is cancelled first. True when the whole time passed.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

// The waits of retry loops go through this so that tests can run them without waiting them out.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Same contract as sleep_for.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The sleeper that really waits.
std::shared_ptr<Sleeper> real_sleeper();

}  // namespace tamberol::core::runtime
