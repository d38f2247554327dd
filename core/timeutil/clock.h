#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamberol::core {

// Milliseconds since the Unix epoch by the system clock; 0 for any reading before 1970.
int64_t now_unix_ms();

// An RFC 3339 date-time ("2026-01-02T03:04:05.678Z", "...+02:00", 'T', 't' or a space between date and
// time, years 0000 to 9999) as milliseconds since the epoch, truncated toward zero; none for any other text.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

// Time as the code that waits or stamps sees it; tests pass their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t unix_ms() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t unix_ms() const override { return now_unix_ms(); }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace tamberol::core
