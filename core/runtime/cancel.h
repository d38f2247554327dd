#pragma once

#include <memory>
#include <stop_token>

namespace tamberol::core::runtime {

// A shared cancellation flag. Copies are handles on the same flag; a child has a flag of its own that is
// also raised whenever its parent's is, so a child can stop a group of workers without stopping the job
// that owns them.
class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool is_cancelled() const;

  // For waits that take a std::stop_token (condition_variable_any, jthread).
  std::stop_token token() const;

  // A new token that is cancelled when this one is (at once if this one already is); cancelling the
  // child leaves this one untouched.
  CancelToken child() const;

 private:
  struct State;
  explicit CancelToken(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tamberol::core::runtime
