/*
 * Keeps session secrets in the desktop's Secret Service through libsecret's blocking calls. Each
 * operation builds an attribute table for the user, starts a Deadline whose thread cancels the
 * call when time runs out, and turns the GError or the plain result into a CredentialResult. Both
 * helpers live on the stack of the operation, so the table and the cancellable last until the call
 * has returned.
 */
#include "core/credentials/secret_service.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "core/credentials/secret_schema.h"

namespace tamberol::core::credentials {
namespace {

// The attributes that name one user's item. The table borrows the texts: keep them alive while it is used.
struct Attributes {
  // g_hash_table_new sets no free functions, so the table neither copies nor releases the texts it
  // points to.
  explicit Attributes(std::string_view u) : user(u), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>(kServiceAttribute), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>(kUserAttribute), const_cast<char*>(user.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  // Declared before the table and held as owned strings, which gives the C side NUL-terminated
  // text that a string_view does not promise.
  std::string service{kCredentialService};
  std::string user;
  GHashTable* table;
};

// Cancels the calls made with cancellable() once the time limit has passed, unless it is destroyed first.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watcher_([this, limit](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          // The predicate is constant false, so the wait ends only by time-out or stop request;
          // the second test tells the two apart.
          if (!cv.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
            g_cancellable_cancel(cancellable_);
          }
        }) {}
  ~Deadline() {
    // The stop request wakes the watcher early, and the join must come before the unref, since the
    // thread may still be cancelling the object.
    watcher_.request_stop();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

 private:
  // Must stay declared before watcher_: members are initialised in this order, and the thread uses
  // the cancellable.
  GCancellable* cancellable_;
  std::jthread watcher_;
};

// Takes ownership of error and frees it, so callers must not touch it afterwards.
CredentialError failure(GError* error, std::chrono::milliseconds limit) {
  std::string text;
  if (error == nullptr) {
    text = "the secret service gave no answer";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    text = fmt::format("the secret service did not answer within {} ms", limit.count());
  } else {
    text = error->message != nullptr ? error->message : "unknown secret service error";
  }
  if (error != nullptr) g_error_free(error);
  return CredentialError{CredentialError::Kind::failed, std::move(text)};
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

CredentialResult<void> SecretServiceStore::set_secret(std::string_view user, std::string_view secret) {
  Attributes attrs(user);
  const std::string label = fmt::format("Tamberol session ({})", user);
  const std::string value(secret);
  Deadline deadline(time_limit_);
  GError* error = nullptr;
  const gboolean ok = secret_password_storev_sync(&kSessionSecretSchema, attrs.table, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value.c_str(), deadline.cancellable(), &error);
  if (!ok) return std::unexpected(failure(error, time_limit_));
  return {};
}

CredentialResult<std::string> SecretServiceStore::get_secret(std::string_view user) {
  Attributes attrs(user);
  Deadline deadline(time_limit_);
  GError* error = nullptr;
  gchar* found = secret_password_lookupv_sync(&kSessionSecretSchema, attrs.table, deadline.cancellable(), &error);
  // A null result alone is ambiguous: with an error set the call failed, without one there is no
  // such entry.
  if (error != nullptr) return std::unexpected(failure(error, time_limit_));
  if (found == nullptr) return std::unexpected(CredentialError{CredentialError::Kind::not_found, "no such entry"});
  std::string out(found);
  secret_password_free(found);
  return out;
}

CredentialResult<void> SecretServiceStore::delete_secret(std::string_view user) {
  Attributes attrs(user);
  Deadline deadline(time_limit_);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clearv_sync(&kSessionSecretSchema, attrs.table, deadline.cancellable(), &error);
  if (error != nullptr) return std::unexpected(failure(error, time_limit_));
  // False without an error means nothing matched, which callers can tell from a failure by its
  // kind.
  if (!removed) return std::unexpected(CredentialError{CredentialError::Kind::not_found, "no such entry"});
  return {};
}

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace tamberol::core::credentials
