#pragma once

#include "core/errors/error.h"
#include "core/runtime/task_failure.h"

namespace tamberol::core {

// The internal error for a task or blocking job that did not complete: "worker failed: {runtime's text}".
Error worker_failed_error(const runtime::TaskFailure& failure);

}  // namespace tamberol::core
