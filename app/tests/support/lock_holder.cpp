/*
 * Starts flock in a child process whose input is a pipe from this one, and waits for a marker file
 * that shows the lock is held. Closing the pipe ends the child's cat, and with it the lock.
 */
#include "app/tests/support/lock_holder.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/support/await.h"

namespace tamberol::testing {
namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

LockHolder::LockHolder(const std::filesystem::path& lock_file) {
  auto ready = lock_file;
  ready += ".held";
  // A leftover marker would end the wait below too early.
  std::filesystem::remove(ready);
  // The holder marks that it has the lock, then keeps it until its input closes.
  const std::string command = "flock -x " + quoted(lock_file) + " sh -c ': > \"" + ready.string() + "\"; exec cat >/dev/null'";
  child_ = popen(command.c_str(), "w");
  if (!child_) {
    ADD_FAILURE() << "cannot start flock";
    return;
  }
  if (!await_true([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(20))) {
    ADD_FAILURE() << "flock did not take " << lock_file;
  }
  std::filesystem::remove(ready);
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (child_) pclose(child_);
  // Makes a second call, such as the destructor's after an explicit release, do nothing.
  child_ = nullptr;
}

}  // namespace tamberol::testing
