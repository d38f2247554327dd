/*
 * Builds the failure records for tasks that were dropped or threw, each with a text that starts
 * with the task's name.
 */
#include "core/runtime/task_failure.h"

#include <fmt/format.h>

namespace tamberol::core::runtime {

TaskFailure TaskFailure::cancelled(std::string_view name) {
  return {Reason::cancelled, fmt::format("{} was cancelled", name)};
}

TaskFailure TaskFailure::fault(std::string_view name, std::string_view what) {
  return {Reason::fault, fmt::format("{} ended with an unexpected fault: {}", name, what)};
}

TaskFailure TaskFailure::from_current_exception(std::string_view name) {
  try {
    // Rethrows the exception in flight to recover its type; with none being handled, a bare throw
    // ends in std::terminate.
    throw;
  } catch (const std::exception& e) {
    return fault(name, e.what());
  } catch (...) {
    return fault(name, "unknown exception");
  }
}

}  // namespace tamberol::core::runtime
