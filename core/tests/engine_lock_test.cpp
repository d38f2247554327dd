/*
 * Exercises the small parts that installs rest on: the lock on an install folder, removal of a
 * folder tree, the error made from a failed worker task, and the shared progress counters. The
 * lock is tried both within one process and against a helper program started through the shell,
 * since a second holder must be refused either way. Tests that touch the disk work in their own
 * TempDir, so they share no state.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/install_lock.h"
#include "core/engine/progress.h"
#include "core/engine/remove_tree.h"
#include "core/engine/worker_failed.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using tamberol::testing::read_text;
using tamberol::testing::TempDir;
using tamberol::testing::write_text;

namespace {

std::string holder() { return std::string(TAMBEROL_BINARY_DIR) + "/core/tests/install_lock_holder"; }

// Runs the helper in a process of its own and returns its exit code, which WEXITSTATUS takes out
// of the wait status that std::system gives. The quotes keep a root containing blanks as one shell
// argument.
int run_holder_try(const fs::path& root) {
  const std::string cmd = holder() + " try '" + root.string() + "' >/dev/null";
  const int status = std::system(cmd.c_str());
  return WEXITSTATUS(status);
}

TEST(InstallLock, RefusesASecondHolderInTheSameProcessAndReleasesOnDrop) {
  TempDir root;
  {
    // The inner scope matters: first must stay alive during the second attempt and be destroyed
    // before the third one below.
    auto first = acquire_install_lock(root.path());
    ASSERT_TRUE(first) << error_text(first.error());
    auto second = acquire_install_lock(root.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), install_busy_error());
    EXPECT_EQ(second.error().kind, ErrorKind::busy);
    EXPECT_EQ(second.error().message, "Another Tamberol launcher is updating the game right now.");
    EXPECT_FALSE(second.error().retryable);
    EXPECT_TRUE(second.error().details.empty());
  }
  EXPECT_TRUE(acquire_install_lock(root.path()));
  EXPECT_TRUE(fs::exists(root / ".lock"));
  EXPECT_EQ(fs::file_size(root / ".lock"), 0u);
}

TEST(InstallLock, ExcludesAnotherProcessUntilItEnds) {
  TempDir root;
  write_text(root / ".lock", "kept");
  const auto ready = root / "ready";
  const std::string cmd = holder() + " hold '" + root.path().string() + "' '" + ready.string() + "'";
  // Write mode makes the child's stdin a pipe owned by this test, so the child keeps the lock
  // until pclose shuts that pipe. The ready file has to appear before the attempts below, or they
  // could take the lock before the child does.
  FILE* child = popen(cmd.c_str(), "w");
  ASSERT_NE(child, nullptr);
  while (!fs::exists(ready)) std::this_thread::yield();

  EXPECT_EQ(run_holder_try(root.path()), 3);
  auto here = acquire_install_lock(root.path());
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error().code, "busy");

  pclose(child);  // closes the child's stdin; it ends without unlocking
  EXPECT_TRUE(acquire_install_lock(root.path()));
  // The unchanged text shows that taking the lock does not truncate a lock file that already
  // exists.
  EXPECT_EQ(read_text(root / ".lock"), "kept");
}

TEST(InstallLock, MissingRootIsAFileErrorNamingTheLockFile) {
  TempDir tmp;
  auto lock = acquire_install_lock(tmp / "missing");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ErrorKind::io);
  EXPECT_NE(lock.error().details.find((tmp / "missing" / ".lock").string()), std::string::npos)
      << lock.error().details;
}

TEST(RemoveDirTree, RemovesContentsWithoutFollowingLinksAndAcceptsAMissingFolder) {
  TempDir tmp;
  const auto outside = tmp / "outside";
  write_text(outside / "keep.txt", "keep");
  const auto tree = tmp / "tree";
  write_text(tree / "a" / "b.txt", "x");
  // Removal must delete the link itself. Following it would also delete keep.txt, which lies
  // outside the tree.
  fs::create_directory_symlink(outside, tree / "link");
  ASSERT_TRUE(remove_dir_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_TRUE(remove_dir_tree(tmp / "never-there"));
}

TEST(WorkerFailed, IsAnInternalErrorCarryingTheRuntimeText) {
  const Error e = worker_failed_error(tamberol::core::runtime::TaskFailure::fault("apply chunk", "boom"));
  EXPECT_EQ(e.kind, ErrorKind::internal);
  EXPECT_EQ(e.code, "internal");
  EXPECT_EQ(e.message, "Something went wrong inside the launcher.");
  EXPECT_EQ(e.details, "worker failed: apply chunk ended with an unexpected fault: boom");
  EXPECT_FALSE(e.retryable);
}

TEST(TaskProgress, ResetClearsEveryCounterAndPhaseTextsAreStable) {
  TaskProgress p;
  for (auto* c : {&p.bytes_done, &p.bytes_total, &p.download_done, &p.download_total, &p.chunks_done,
                  &p.chunks_total, &p.verify_done, &p.verify_total}) {
    // A non-zero start value makes a counter that reset misses show up as 7 in the second loop.
    TaskProgress::add(*c, 7);
  }
  p.set_phase(TaskPhase::downloading);
  p.reset();
  for (auto* c : {&p.bytes_done, &p.bytes_total, &p.download_done, &p.download_total, &p.chunks_done,
                  &p.chunks_total, &p.verify_done, &p.verify_total}) {
    EXPECT_EQ(TaskProgress::get(*c), 0u);
  }
  EXPECT_EQ(p.current_phase(), TaskPhase::preparing);
  EXPECT_EQ(phase_text(TaskPhase::preparing), "preparing");
  EXPECT_EQ(phase_text(TaskPhase::verifying), "verifying");
  EXPECT_EQ(phase_text(TaskPhase::downloading), "downloading");
  EXPECT_EQ(phase_text(TaskPhase::finalizing), "finalizing");
  EXPECT_EQ(static_cast<int>(TaskPhase::finalizing), 3);
}

}  // namespace
