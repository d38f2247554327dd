#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>

namespace tamberol::core::runtime {

// The runtime's report of a task or blocking job that did not complete: it was dropped before it ran
// (cancelled) or it ended with an exception.
struct TaskFailure {
  enum class Reason { cancelled, fault };
  Reason reason = Reason::fault;
  std::string text;  // "{name} was cancelled" / "{name} ended with an unexpected fault: {what}"

  static TaskFailure cancelled(std::string_view name);
  static TaskFailure fault(std::string_view name, std::string_view what);
  // From the exception being handled (call inside a catch block).
  static TaskFailure from_current_exception(std::string_view name);
};

template <typename T>
using TaskResult = std::expected<T, TaskFailure>;

// Runs fn, turning an escaping exception into a TaskFailure.
template <typename T, typename Fn>
TaskResult<T> run_guarded(std::string_view name, Fn&& fn) {
  try {
    if constexpr (std::is_void_v<T>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    return std::unexpected(TaskFailure::from_current_exception(name));
  }
}

}  // namespace tamberol::core::runtime
