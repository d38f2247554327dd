/*
 * Hooks a recording sink into the launcher's shared spdlog sinks for the life of the object and
 * lets a test query what was logged. Messages arrive on whichever thread logs them and are stored
 * under the sink's mutex. The queries work on a copy, so logging can go on while they search.
 */
#include "core/tests/support/log_capture.h"

#include <mutex>

#include "core/log/log.h"

namespace tamberol::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink calls this with mutex_ already held, so locking here would deadlock. The strings are
  // copied because the message's views do not outlive the call.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Indexed by spdlog's level number, so the order must match its enum: 3 gives "WARN".
    static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL", "OFF"};
    lines_.push_back(LogLine{kNames[msg.level], std::string(msg.logger_name.begin(), msg.logger_name.end()),
                             std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  tamberol::core::log::shared_sinks()->add_sink(sink_);
}

LogCapture::~LogCapture() { tamberol::core::log::shared_sinks()->remove_sink(sink_); }

std::vector<LogLine> LogCapture::lines() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::lines_of(const std::string& target) const {
  std::vector<std::string> out;
  for (const auto& l : sink_->snapshot()) {
    if (l.target == target) out.push_back(l.level + " " + l.text);
  }
  return out;
}

bool LogCapture::contains(const std::string& level, const std::string& target, const std::string& text) const {
  for (const auto& l : sink_->snapshot()) {
    if (l.level == level && l.target == target && l.text == text) return true;
  }
  return false;
}

void LogCapture::clear() { sink_->reset(); }

}  // namespace tamberol::testing
