#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "core/errors/error.h"

namespace tamberol::launcher::shell {

// The launcher's log file: "{folder}/{name}.log", rotated once it would grow past max_bytes. A rotation
// deletes the oldest rotated files (by name) until keep - 1 remain, renames the current file to
// "{name}_{local time}.log" (first giving ".bak" to a file that already has that name) and starts a new
// current file, so the folder holds the current file and at most `keep` rotated ones.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Options {
    std::filesystem::path folder;
    std::string name = "launcher";
    uint64_t max_bytes = 5 * 1024 * 1024;
    size_t keep = 5;
    std::function<std::chrono::system_clock::time_point()> now;  // null: the system clock
  };

  // Opens (appends to) the current file, creating the folder when needed.
  static core::Result<std::shared_ptr<RotatingLogSink>> open(Options options);
  ~RotatingLogSink() override;
  RotatingLogSink(const RotatingLogSink&) = delete;
  RotatingLogSink& operator=(const RotatingLogSink&) = delete;

  std::filesystem::path current_file() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  explicit RotatingLogSink(Options options);
  // Opens the current file, appending to it or starting it empty.
  bool reopen(bool append);
  void rotate();

  Options options_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace tamberol::launcher::shell
