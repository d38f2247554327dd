#include "core/runtime/cancel.h"

#include <functional>
#include <optional>

namespace tamberol::core::runtime {

struct CancelToken::State {
  std::stop_source source;
  // Raises this source when the parent's is raised; deregisters itself when the child goes away.
  std::optional<std::stop_callback<std::function<void()>>> link;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken::CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

void CancelToken::cancel() const { state_->source.request_stop(); }

bool CancelToken::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancelToken::token() const { return state_->source.get_token(); }

CancelToken CancelToken::child() const {
  auto state = std::make_shared<State>();
  // The callback holds a copy of the child's source (a handle on shared stop state), not the State, so
  // it never keeps the child alive and never touches freed memory.
  state->link.emplace(state_->source.get_token(),
                      std::function<void()>([source = state->source]() mutable { source.request_stop(); }));
  return CancelToken(std::move(state));
}

}  // namespace tamberol::core::runtime
