/*
 * Wraps the text of a runtime task failure in a non-retryable internal error.
 */
#include "core/engine/worker_failed.h"

#include <fmt/format.h>

namespace tamberol::core {

Error worker_failed_error(const runtime::TaskFailure& failure) {
  return internal_error(fmt::format("worker failed: {}", failure.text));
}

}  // namespace tamberol::core
