#include "app/shell/gtk/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace tamberol::launcher::shell {
namespace {

std::atomic<std::thread::id>& main_id() {
  static std::atomic<std::thread::id> id;
  return id;
}

gboolean run_queued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_id() = std::this_thread::get_id(); }

bool on_main_thread() { return main_id().load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // g_main_context_invoke would run fn on this thread while no thread owns the context (before the loop
  // starts): an idle source on the default context is always dispatched by the main loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)), free_queued);
}

}  // namespace tamberol::launcher::shell
