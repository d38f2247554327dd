/*
 * Runs a launcher command from a test and blocks until its callback delivers an answer, then turns
 * answers into forms a test can compare or print. The callback may run on another thread, so
 * answers pass through a slot guarded by a mutex and condition variable.
 */
#include "app/tests/support/call.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace tamberol::testing {

std::optional<launcher::Answer> call(const std::shared_ptr<launcher::Launcher>& launcher, std::string_view name,
                                     std::string_view args, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<launcher::Answer> answers;
  };
  // Shared with the callback, so an answer that comes after the time limit still finds a live slot
  // instead of a dead stack frame.
  auto slot = std::make_shared<Slot>();
  const bool taken = launcher::invoke_handler(launcher, name, args, [slot](launcher::Answer answer) {
    std::lock_guard lock(slot->mutex);
    slot->answers.push_back(std::move(answer));
    slot->cv.notify_all();
  });
  if (!taken) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, limit, [&] { return !slot->answers.empty(); })) {
    ADD_FAILURE() << name << " was not answered";
    return launcher::Answer::refused("no answer");
  }
  // A second answer would come at once after the first from the same code path; give it a moment.
  slot->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return slot->answers.size() > 1; });
  EXPECT_EQ(slot->answers.size(), 1u) << name << " was answered more than once";
  return slot->answers.front();
}

launcher::Answer failure_answer(const core::Error& error) { return launcher::Answer::error(core::error_to_json(error)); }

std::string describe(const launcher::Answer& a) {
  switch (a.kind) {
    // Prefers the ready-made JSON text and serializes the value only when that text is empty.
    case launcher::Answer::Kind::ok: return "ok " + (a.value_text.empty() ? a.value.dump() : a.value_text);
    case launcher::Answer::Kind::error: return "error " + a.value.dump();
    case launcher::Answer::Kind::refused: return "refused " + a.refusal;
  }
  return "?";
}

}  // namespace tamberol::testing
