#pragma once

#include <functional>

namespace tamberol::launcher::shell {

// GTK is used from the main thread only. Calls from other threads are queued on the main loop.
void mark_main_thread();
bool on_main_thread();
// Runs fn now when called on the main thread, else queues it on the main loop (never on the caller's
// thread, even before the loop runs).
void run_on_main(std::function<void()> fn);

}  // namespace tamberol::launcher::shell
