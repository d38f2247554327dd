/*
 * Clears the launcher's stored session secrets through libsecret, which is looked up with dlopen
 * and dlsym instead of being linked. The clear call blocks, so a CallTimer runs a second thread
 * beside it that cancels the call once the limit passes. The outcome is a SecretsRemoved value or
 * a failure, whose text is libsecret's message or, if the timer fired, one about the time limit.
 */
#include "installer/platform/launcher_secrets.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/credentials/secret_schema.h"

namespace tamberol::setup {
namespace {

namespace credentials = core::credentials;

// The calls the removal makes, found in libsecret and the GLib libraries it brings.
struct SecretLibrary {
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&g_cancellable_new) cancellable_new = nullptr;
  decltype(&g_cancellable_cancel) cancel = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

template <typename F>
bool find_symbol(void* library, const char* name, F& out) {
  void* symbol = ::dlsym(library, name);
  out = std::bit_cast<F>(symbol);
  return symbol != nullptr;
}

// A library that is loaded stays loaded: GLib registers types as it loads.
std::optional<SecretLibrary> load_secret_library() {
  void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  SecretLibrary calls;
  // dlsym on the libsecret handle also searches the libraries it depends on, which is how the g_
  // functions are found. One missing symbol makes the whole library count as absent.
  if (!find_symbol(library, "secret_password_clear_sync", calls.clear) ||
      !find_symbol(library, "g_cancellable_new", calls.cancellable_new) ||
      !find_symbol(library, "g_cancellable_cancel", calls.cancel) ||
      !find_symbol(library, "g_object_unref", calls.object_unref) ||
      !find_symbol(library, "g_error_free", calls.error_free)) {
    return std::nullopt;
  }
  return calls;
}

// Cancels the call made with cancellable() once the time limit has passed, unless it is destroyed first.
class CallTimer {
 public:
  // `calls` is held by reference and must outlive the timer. watcher_ is declared last, so the
  // thread starts only when the fields it uses are ready.
  CallTimer(const SecretLibrary& calls, std::chrono::milliseconds limit)
      : calls_(calls), cancellable_(calls.cancellable_new()), watcher_([this, limit](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          // The predicate is false at all times, so wait_for returns false both at the limit and
          // on a stop request; the second test tells them apart.
          if (!cv.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
            expired_ = true;
            calls_.cancel(cancellable_);
          }
        }) {}
  ~CallTimer() {
    // The thread uses cancellable_, so it has to be finished before the reference is dropped.
    watcher_.request_stop();
    watcher_.join();
    calls_.object_unref(cancellable_);
  }
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() const { return expired_; }

 private:
  const SecretLibrary& calls_;
  GCancellable* cancellable_;
  std::atomic<bool> expired_{false};
  std::jthread watcher_;
};

}  // namespace

Result<SecretsRemoved> remove_launcher_secrets(std::chrono::milliseconds time_limit) {
  const std::optional<SecretLibrary> calls = load_secret_library();
  if (!calls) return SecretsRemoved::no_secret_service;
  const std::string service(credentials::kCredentialService);
  GError* error = nullptr;
  bool removed = false;
  bool expired = false;
  {
    CallTimer timer(*calls, time_limit);
    removed = calls->clear(&credentials::kSessionSecretSchema, timer.cancellable(), &error,
                           credentials::kServiceAttribute, service.c_str(), static_cast<const char*>(nullptr)) != FALSE;
    expired = timer.expired();
  }
  // The error decides, not `expired`: the timer may fire just after the call succeeded, and that
  // still counts as a success.
  if (error != nullptr) {
    std::string text = expired ? "the Secret Service did not answer within " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) + " s"
                               : std::string(error->message != nullptr ? error->message : "unknown error");
    calls->error_free(error);
    return fail(std::move(text));
  }
  return removed ? SecretsRemoved::some : SecretsRemoved::none;
}

}  // namespace tamberol::setup
