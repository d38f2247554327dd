/*
 * Starts a helper program that takes a file's lock and waits for the marker file that shows it has
 * it, so a constructed object means a held lock or a recorded test failure.
 */
#include "core/tests/support/lock_holder.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/tests/support/await.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

namespace fs = std::filesystem;

LockHolder::LockHolder(const fs::path& file) {
  TempDir signals;
  const fs::path ready = signals / "ready";
  const std::string cmd = std::string(TAMBEROL_BINARY_DIR) + "/core/tests/shared_file_lock_holder '" + file.string() +
                          "' '" + ready.string() + "'";
  // Writing to its stdin keeps it holding; closing the pipe ends it.
  child_ = popen(cmd.c_str(), "we");
  if (!child_) {
    ADD_FAILURE() << "cannot start " << cmd;
    return;
  }
  if (!await_true([&] { return fs::exists(ready); })) ADD_FAILURE() << "the lock holder never took " << file;
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (!child_) return;
  pclose(child_);
  // A null handle makes a later release(), or the destructor after one, do nothing, since a stream
  // must not be closed twice.
  child_ = nullptr;
}

}  // namespace tamberol::testing
