#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tamberol::testing {

struct LogLine {
  std::string level;   // "INFO", "WARN", "ERROR", "DEBUG", ...
  std::string target;  // the logger's name
  std::string text;
};

// Records every line logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Lines of one target, as "LEVEL text".
  std::vector<std::string> lines_of(const std::string& target) const;
  bool contains(const std::string& level, const std::string& target, const std::string& text) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tamberol::testing
