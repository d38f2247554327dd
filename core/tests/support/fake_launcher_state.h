#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/remote/config_sink.h"
#include "core/timeutil/clock.h"

namespace tamberol::testing {

// A clock that moves only when the test moves it.
class ManualClock final : public core::Clock {
 public:
  explicit ManualClock(int64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}
  int64_t unix_ms() const override { return unix_ms_.load(); }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_ms_.load()));
  }
  void set_unix_ms(int64_t ms) { unix_ms_ = ms; }
  void advance(std::chrono::milliseconds d) {
    unix_ms_ += d.count();
    mono_ms_ += d.count();
  }

 private:
  std::atomic<int64_t> unix_ms_;
  std::atomic<int64_t> mono_ms_{1'000'000};
};

// The launcher's side of the configuration refresh and status fetch, as a test sees it: the state behind a
// mutex, counters for every wake-up, and a hook that runs inside the first locked section of a fetch.
class FakeLauncherState final : public core::ConfigSink {
 public:
  explicit FakeLauncherState(std::string channel = "live") : channel_(std::move(channel)) {}

  struct State {
    std::string channel;
    std::optional<core::CurrentConfig> config;
    bool loading = true;
    bool offline = false;
    std::optional<uint64_t> disk_free;
    core::ServerStatus server;
    std::optional<std::chrono::steady_clock::time_point> status_fetched_at;
  };

  void with_state(const std::function<void(core::SyncFields&)>& fn) override {
    std::lock_guard lock(mutex_);
    core::SyncFields fields{channel_, config_, loading_, offline_, disk_free_, server_, status_fetched_at_};
    fn(fields);
    ++locked_sections_;
    if (after_section_) after_section_(locked_sections_);
  }
  std::optional<uint64_t> free_disk_space() override { return ++disk_queries_; }
  void wake_snapshot() override { ++snapshot_wakes; }
  void wake_status() override { ++status_wakes; }
  void check_after_config_refresh() override { ++update_checks; }

  State state() const {
    std::lock_guard lock(mutex_);
    return State{channel_, config_, loading_, offline_, disk_free_, server_, status_fetched_at_};
  }
  void set_channel(std::string channel) {
    std::lock_guard lock(mutex_);
    channel_ = std::move(channel);
  }
  void set_config(std::optional<core::CurrentConfig> config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
  }
  void set_server(core::ServerStatus status) {
    std::lock_guard lock(mutex_);
    server_ = std::move(status);
  }
  void set_status_fetched_at(std::optional<std::chrono::steady_clock::time_point> at) {
    std::lock_guard lock(mutex_);
    status_fetched_at_ = at;
  }
  // Runs (still under the lock) after each locked section, with the number of sections so far.
  void on_section(std::function<void(int)> fn) {
    std::lock_guard lock(mutex_);
    after_section_ = std::move(fn);
  }
  // For hooks, which run under the lock.
  void set_channel_locked(std::string channel) { channel_ = std::move(channel); }

  std::atomic<int> snapshot_wakes{0};
  std::atomic<int> status_wakes{0};
  std::atomic<int> update_checks{0};

 private:
  mutable std::mutex mutex_;
  std::string channel_;
  std::optional<core::CurrentConfig> config_;
  bool loading_ = true;
  bool offline_ = false;
  std::optional<uint64_t> disk_free_;
  core::ServerStatus server_;
  std::optional<std::chrono::steady_clock::time_point> status_fetched_at_;
  uint64_t disk_queries_ = 0;
  int locked_sections_ = 0;
  std::function<void(int)> after_section_;
};

}  // namespace tamberol::testing
