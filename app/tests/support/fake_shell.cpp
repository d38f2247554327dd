/*
 * Stands in for the desktop by storing what the launcher asks for in memory, for the test to read
 * back as copies. One mutex guards the records, the window facts and the configured failures, so
 * launcher threads and the test can use it together. Emits and window shows also signal a
 * condition variable, on which the await methods sleep instead of polling.
 */
#include "app/tests/support/fake_shell.h"

namespace tamberol::testing {

using launcher::ShellResult;

ShellResult FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // A configured failure returns before the emit is recorded, so emitted() holds successes only.
  if (emit_failure_) return std::unexpected(*emit_failure_);
  emitted_.push_back(Emitted{std::string(event), std::move(payload_json)});
  changed_.notify_all();
  return {};
}

std::optional<launcher::WindowFacts> FakeShell::main_window() {
  std::lock_guard lock(mutex_);
  return window_;
}

void FakeShell::show_main_window() {
  std::lock_guard lock(mutex_);
  ++shows_;
  // With no window the call is still counted, but no window comes into being.
  if (window_) {
    window_->visible = true;
    window_->minimized = false;
    window_->focused = true;
  }
  changed_.notify_all();
}

void FakeShell::request_attention() {
  std::lock_guard lock(mutex_);
  ++attention_;
}

ShellResult FakeShell::set_taskbar_progress(launcher::TaskbarState state, uint64_t percent) {
  std::lock_guard lock(mutex_);
  if (taskbar_failure_) return std::unexpected(*taskbar_failure_);
  // Repeated equal reports are kept, so a test can check how often and in what order they came.
  taskbar_.push_back(Taskbar{state, percent});
  return {};
}

ShellResult FakeShell::open_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  folders_.push_back(folder);
  return {};
}

ShellResult FakeShell::open_uri(std::string_view uri) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  uris_.emplace_back(uri);
  return {};
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
  changed_.notify_all();
}

void FakeShell::set_window(std::optional<launcher::WindowFacts> facts) {
  std::lock_guard lock(mutex_);
  window_ = facts;
}

// The text stays in force for later emits until an empty optional clears it.
void FakeShell::fail_emit(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(text);
}

void FakeShell::fail_taskbar(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  taskbar_failure_ = std::move(text);
}

void FakeShell::fail_open(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

int FakeShell::shows() const {
  std::lock_guard lock(mutex_);
  return shows_;
}

int FakeShell::attention_requests() const {
  std::lock_guard lock(mutex_);
  return attention_;
}

std::vector<FakeShell::Taskbar> FakeShell::taskbar() const {
  std::lock_guard lock(mutex_);
  return taskbar_;
}

std::vector<std::filesystem::path> FakeShell::opened_folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

std::vector<std::string> FakeShell::opened_uris() const {
  std::lock_guard lock(mutex_);
  return uris_;
}

std::vector<int> FakeShell::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

// pred runs with mutex_ held, so it must look only at the vector it is given; calling a method of
// this object from it would deadlock.
bool FakeShell::await_emitted(const std::function<bool(const std::vector<Emitted>&)>& pred,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return pred(emitted_); });
}

bool FakeShell::await_shows(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return shows_ >= n; });
}

}  // namespace tamberol::testing
