#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/commands/dispatch.h"
#include "core/errors/error.h"

namespace tamberol::testing {

// Calls a page command through the dispatcher and waits (at most `limit`, in real time) for its one
// answer; none when the dispatcher did not take the call. Fails the test when the call is answered twice or
// not at all.
std::optional<launcher::Answer> call(const std::shared_ptr<launcher::Launcher>& launcher, std::string_view name,
                                     std::string_view args = "{}",
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// The answer a failed command gives for this error.
launcher::Answer failure_answer(const core::Error& error);

// Readable form of an answer for test failure messages: "ok <json>", "error <json>", "refused <text>".
std::string describe(const launcher::Answer& answer);

}  // namespace tamberol::testing
