#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/launcher/shell.h"

namespace tamberol::testing {

// A desktop that records every request. The main window's facts and the failures of emit, the taskbar and
// the opener are set by the test.
class FakeShell final : public launcher::Shell {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
  };
  struct Taskbar {
    launcher::TaskbarState state;
    uint64_t percent;
    bool operator==(const Taskbar&) const = default;
  };

  launcher::ShellResult emit(std::string_view event, std::string payload_json) override;
  std::optional<launcher::WindowFacts> main_window() override;
  void show_main_window() override;
  void request_attention() override;
  launcher::ShellResult set_taskbar_progress(launcher::TaskbarState state, uint64_t percent) override;
  launcher::ShellResult open_folder(const std::filesystem::path& folder) override;
  launcher::ShellResult open_uri(std::string_view uri) override;
  void exit(int code) override;

  // Test side. The window is there, hidden and unfocused, until set otherwise.
  void set_window(std::optional<launcher::WindowFacts> facts);
  void fail_emit(std::optional<std::string> text);
  void fail_taskbar(std::optional<std::string> text);
  void fail_open(std::optional<std::string> text);

  std::vector<Emitted> emitted() const;
  int shows() const;
  int attention_requests() const;
  std::vector<Taskbar> taskbar() const;
  std::vector<std::filesystem::path> opened_folders() const;
  std::vector<std::string> opened_uris() const;
  std::vector<int> exits() const;
  // Waits (in real time, at most `limit`) until pred holds over the recorded emits.
  bool await_emitted(const std::function<bool(const std::vector<Emitted>&)>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until show_main_window was called at least n times.
  bool await_shows(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<launcher::WindowFacts> window_ = launcher::WindowFacts{};
  std::optional<std::string> emit_failure_;
  std::optional<std::string> taskbar_failure_;
  std::optional<std::string> open_failure_;
  std::vector<Emitted> emitted_;
  int shows_ = 0;
  int attention_ = 0;
  std::vector<Taskbar> taskbar_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::string> uris_;
  std::vector<int> exits_;
};

}  // namespace tamberol::testing
