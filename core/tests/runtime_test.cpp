/*
 * Exercises the runtime's concurrency tools with real threads: cancel tokens, a notifier,
 * interruptible sleeps, a semaphore, a blocking pool and a task group. Interleavings are forced
 * with latches, a barrier and spinning on observable state, not with timed pauses, so a broken
 * primitive tends to show as a hang as well as a failed check. The jthread lambdas capture locals
 * by reference; each thread is declared after what it captures, so it is joined before those
 * locals are destroyed.
 */
#include <atomic>
#include <barrier>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/blocking_pool.h"
#include "core/runtime/cancel.h"
#include "core/runtime/notify.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/sleep.h"
#include "core/runtime/task_group.h"
#include "core/tests/support/await.h"

namespace rt = tamberol::core::runtime;
using namespace std::chrono_literals;

namespace {

// Spins (yielding) until cond holds; the thing waited for is always a state change another thread makes.
template <typename Cond>
void spin_until(Cond cond) {
  while (!cond()) std::this_thread::yield();
}

// Cancellation travels down the tree. Cancelling `workers` reaches `grandchild` but leaves `job`
// alone; cancelling `handle` is the same as cancelling `job` and reaches `second`.
TEST(CancelToken, ChildFollowsParentButNotTheOtherWay) {
  rt::CancelToken job;
  rt::CancelToken handle = job;  // a second handle on the same token
  rt::CancelToken workers = job.child();
  rt::CancelToken grandchild = workers.child();

  workers.cancel();
  EXPECT_TRUE(workers.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(job.is_cancelled());

  rt::CancelToken second = job.child();
  handle.cancel();
  EXPECT_TRUE(job.is_cancelled());
  EXPECT_TRUE(second.is_cancelled());
  // The std::stop_token handed out follows the parent as well, which matters because waits and
  // sleeps take that token.
  EXPECT_TRUE(second.token().stop_requested());
  // A child made after the parent was cancelled starts cancelled.
  EXPECT_TRUE(job.child().is_cancelled());
}

// Dropping the parent's last handle is not a cancellation, and the child keeps whatever it needs
// to be cancelled later.
TEST(CancelToken, ChildOutlivingItsParentHandleStaysUsable) {
  rt::CancelToken child;
  {
    rt::CancelToken parent;
    child = parent.child();
  }
  EXPECT_FALSE(child.is_cancelled());
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
}

TEST(Notify, KeepsOnePendingWakeUp) {
  rt::Notify n;
  std::stop_source stop;
  n.notify_one();
  n.notify_one();
  // Returns true for a notification, even one sent before the wait began, and false for a stop.
  EXPECT_TRUE(n.wait(stop.get_token()));
  // Two notifications without a waiter are one wake-up.
  EXPECT_EQ(n.wait_for(0ms, stop.get_token()), rt::Notify::WaitResult::timed_out);
}

TEST(Notify, WakesABlockedWaiterAndRacesCancellation) {
  rt::Notify n;
  std::stop_source stop;
  std::latch started(1);
  std::jthread waiter([&] {
    // Shows that the thread runs, not that it already waits. The test passes either way, because a
    // notification that comes first is kept.
    started.count_down();
    EXPECT_TRUE(n.wait(stop.get_token()));
  });
  started.wait();
  n.notify_one();
  waiter.join();

  std::stop_source cancel;
  std::jthread blocked([&] { EXPECT_FALSE(n.wait(cancel.get_token())); });
  cancel.request_stop();
  blocked.join();
  // A stop_source cannot be reset, so a new one takes its place. `blocked` must be joined before
  // this, as it reads `cancel` by reference.
  cancel = std::stop_source();
  cancel.request_stop();
  // The stop was requested beforehand, so the wait returns at once despite its one-hour limit.
  EXPECT_EQ(n.wait_for(1h, cancel.get_token()), rt::Notify::WaitResult::cancelled);
}

TEST(Sleep, EndsEarlyOnCancellation) {
  // GCC 12's false positive: optimised with the sanitizers, it takes std::stop_source's construction for a read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::stop_source already;
#pragma GCC diagnostic pop
  already.request_stop();
  // False means the sleep was cut short, true that it lasted its full time.
  EXPECT_FALSE(rt::sleep_for(1h, already.get_token()));
  // A default stop_token has no stop state, so nothing can ever cancel this sleep.
  EXPECT_TRUE(rt::sleep_for(0ms, std::stop_token()));

  rt::CancelToken token;
  std::latch started(1);
  // Starts as true, so the final check passes only if the sleeper itself stored false.
  std::atomic<bool> slept_through{true};
  std::jthread sleeper([&] {
    started.count_down();
    slept_through = rt::real_sleeper()->sleep_for(1h, token.token());
  });
  started.wait();
  token.cancel();
  sleeper.join();  // would hang for an hour if the sleep ignored the token
  EXPECT_FALSE(slept_through);
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  rt::Semaphore sem(4);
  std::vector<rt::Semaphore::Permit> singles;
  // Takes all four permits one at a time, so that they can be given back one at a time.
  for (int i = 0; i < 4; ++i) singles.push_back(std::move(*sem.acquire(1)));

  std::mutex m;
  std::vector<int> order;
  auto record = [&](int n) {
    std::lock_guard lock(m);
    order.push_back(n);
  };
  auto recorded = [&] {
    std::lock_guard lock(m);
    return order.size();
  };
  std::jthread big([&] {
    auto p = sem.acquire(3);
    ASSERT_TRUE(p);
    record(3);
  });
  // The second thread may start only once `big` is queued; otherwise the arrival order would be
  // left to the scheduler.
  spin_until([&] { return sem.waiting() == 1; });
  std::jthread small([&] {
    auto p = sem.acquire(1);
    ASSERT_TRUE(p);
    record(1);
  });
  spin_until([&] { return sem.waiting() == 2; });

  // Each single permit would do for the small request, but it must not overtake the big one.
  for (int i = 0; i < 3; ++i) singles[i].release();
  // Three free permits are just what `big` needs. Releasing the fourth before it has recorded
  // could let both run together and leave the order of their records open.
  spin_until([&] { return recorded() >= 1; });
  singles[3].release();
  big.join();
  small.join();
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
  // The singles were released by hand, the permits of `big` and `small` by their destructors, so
  // all four are back.
  EXPECT_EQ(sem.available(), 4u);
}

TEST(Semaphore, PartialReleaseDoesNotLetLaterRequestsJumpTheQueue) {
  rt::Semaphore sem(4);
  auto three = sem.acquire(3);
  auto one = sem.acquire(1);
  ASSERT_TRUE(three && one);
  std::atomic<bool> big_done{false};
  std::jthread big([&] {
    auto p = sem.acquire(4);
    big_done = true;
  });
  spin_until([&] { return sem.waiting() == 1; });
  one->release();
  // One permit is free and one is asked for, yet the call must refuse: `big` is queued for all 4,
  // and taking the free one would put it off again.
  EXPECT_EQ(sem.try_acquire(1).error(), rt::Semaphore::AcquireError::would_block);
  EXPECT_FALSE(big_done);
  three->release();
  big.join();
  EXPECT_TRUE(big_done);
}

// Both permits are out, `first` queues for 2 and `second` for 1. `kept` stays held throughout, so
// `first` can never be served and has to leave by cancellation.
TEST(Semaphore, CancelledWaiterLeavesAndTheNextOneProceeds) {
  rt::Semaphore sem(2);
  auto held = sem.acquire(1);
  auto kept = sem.acquire(1);
  rt::CancelToken cancel;
  std::jthread first([&] {
    auto p = sem.acquire(2, cancel.token());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), rt::Semaphore::AcquireError::cancelled);
  });
  spin_until([&] { return sem.waiting() == 1; });
  std::atomic<bool> second_done{false};
  std::jthread second([&] {
    auto p = sem.acquire(1);
    EXPECT_TRUE(p);
    second_done = true;
  });
  spin_until([&] { return sem.waiting() == 2; });
  held->release();  // one permit would do for `second`, but `first` is ahead of it
  EXPECT_FALSE(second_done);
  // Removing `first` must also hand the free permit to `second`. Without that, joining `second`
  // would hang.
  cancel.cancel();
  first.join();
  second.join();
  EXPECT_TRUE(second_done);
}

TEST(Semaphore, CloseFailsWaitersAndLaterAcquires) {
  rt::Semaphore sem(1);
  auto held = sem.acquire(1);
  std::jthread waiter([&] {
    auto p = sem.acquire(1);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), rt::Semaphore::AcquireError::closed);
  });
  spin_until([&] { return sem.waiting() == 1; });
  // Closing wakes the queued request with an error although its permit is still held elsewhere,
  // and later requests fail the same way.
  sem.close();
  waiter.join();
  EXPECT_EQ(sem.acquire(1).error(), rt::Semaphore::AcquireError::closed);
  // Three permits out of two could never be granted, so the request fails instead of waiting
  // forever.
  EXPECT_EQ(rt::Semaphore(2).acquire(3).error(), rt::Semaphore::AcquireError::exceeds_capacity);
}

TEST(BlockingPool, RunsJobsAndReportsFaults) {
  rt::BlockingPool pool(2, 4);
  auto ok = pool.spawn_blocking("sum", [] { return 40 + 2; });
  // The exception does not escape the pool thread. It comes back through wait() as a fault whose
  // text joins the job's name and the exception's message.
  auto bad = pool.spawn_blocking("apply chunk", []() -> int { throw std::runtime_error("boom"); });
  auto r = ok.wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  auto f = bad.wait();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().reason, rt::TaskFailure::Reason::fault);
  EXPECT_EQ(f.error().text, "apply chunk ended with an unexpected fault: boom");
}

TEST(BlockingPool, RunsAsManyJobsAtOnceAsItHasThreads) {
  constexpr int kThreads = 4;
  rt::BlockingPool pool(kThreads, 16);
  // If fewer jobs ran at once, they would block here and the test would hang.
  std::barrier all_running(kThreads);  // passes only when every job runs at the same time
  std::vector<rt::JobHandle<void>> jobs;
  for (int i = 0; i < kThreads; ++i) jobs.push_back(pool.spawn_blocking("job", [&] { all_running.arrive_and_wait(); }));
  for (auto& j : jobs) EXPECT_TRUE(j.wait());
}

TEST(BlockingPool, DropsQueuedJobsOnShutdown) {
  std::latch release(1);
  std::latch running(1);
  // Lives outside the block because the handle is asked for its result after the pool is gone.
  std::optional<rt::JobHandle<void>> queued;
  std::atomic<bool> ran{false};
  {
    rt::BlockingPool pool(1, 4);
    auto busy = pool.spawn_blocking("busy", [&] {
      running.count_down();
      release.wait();
    });
    // The only thread must be occupied before the next job is submitted, or that job could run
    // straight away.
    running.wait();
    queued.emplace(pool.spawn_blocking("queued", [&] { ran = true; }));
    // Declared after the pool, so it is destroyed and joined first. `busy` is thus released before
    // the pool's destructor joins it, and the freed thread may still pick up the queued job.
    std::jthread releaser([&] { release.count_down(); });
    // The destructor drops the queued job before joining the running one.
  }
  auto r = queued->wait();
  // Either the job was dropped or (if the thread took it before shutdown) it ran; never neither.
  if (!r) {
    EXPECT_EQ(r.error().reason, rt::TaskFailure::Reason::cancelled);
    EXPECT_EQ(r.error().text, "queued was cancelled");
    EXPECT_FALSE(ran);
  } else {
    EXPECT_TRUE(ran);
  }
}

// If the test's reference goes first, keep.reset() destroys the pool on one of its own threads,
// which cannot join itself. If the job is quicker, the pool dies in the test's thread; both orders
// must work.
TEST(BlockingPool, MayBeDestroyedByTheLastReferenceHeldInsideItsOwnJob) {
  auto pool = std::make_shared<rt::BlockingPool>(2, 4);
  std::latch done(1);
  std::weak_ptr<rt::BlockingPool> weak = pool;
  // The job's closure holds the only reference once the test lets go of its own.
  pool->submit([keep = pool, &done]() mutable {
    keep.reset();
    done.count_down();
  }, [] {});
  pool.reset();
  done.wait();
  EXPECT_TRUE(tamberol::testing::await_true([&] { return weak.expired(); }));
}

TEST(TaskGroup, CollectsResultsInTheOrderTasksFinish) {
  rt::TaskGroup<int> group;
  std::latch go(1);
  group.spawn("first", [&](std::stop_token) {
    go.wait();  // cannot finish before the second result was collected
    return 1;
  });
  group.spawn("second", [&](std::stop_token) { return 2; });
  // The outer optional says whether a task was left to wait for, the inner result whether that
  // task succeeded.
  auto a = group.join_next();
  go.count_down();
  auto b = group.join_next();
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(**a, 2);
  EXPECT_EQ(**b, 1);
  // Both results are collected, so the call returns empty and does not block.
  EXPECT_FALSE(group.join_next());
}

TEST(TaskGroup, ReportsFaultsAndMixesThreadsWithPoolJobs) {
  rt::BlockingPool pool(2, 8);
  rt::TaskGroup<int> group;
  group.spawn("download worker", [](std::stop_token) -> int { throw std::logic_error("bad state"); });
  group.spawn_blocking(pool, "prepare file", [](std::stop_token) { return 7; });
  auto results = group.join_all();
  ASSERT_EQ(results.size(), 2u);
  int ok = 0;
  // The finishing order of the two tasks is open, so they are told apart by success or failure,
  // not by position.
  for (auto& r : results) {
    if (r) {
      EXPECT_EQ(*r, 7);
      ++ok;
    } else {
      EXPECT_EQ(r.error().text, "download worker ended with an unexpected fault: bad state");
    }
  }
  EXPECT_EQ(ok, 1);
}

TEST(TaskGroup, DroppingTheGroupStopsAndAwaitsItsTasks) {
  rt::BlockingPool pool(1, 8);
  std::atomic<int> stopped{0};
  std::latch both_running(2);
  {
    rt::TaskGroup<void> group;
    group.spawn("waits for stop", [&](std::stop_token stop) {
      both_running.count_down();
      rt::sleep_for(1h, stop);
      ++stopped;
    });
    group.spawn_blocking(pool, "pool job", [&](std::stop_token stop) {
      both_running.count_down();
      rt::sleep_for(1h, stop);
      ++stopped;
    });
    // Both tasks must be running before the group goes away; a pool job still in the queue might
    // never reach its increment.
    both_running.wait();
  }
  // Reading 2 straight after the block shows that the destructor requested the stop and then
  // waited. Without the stop it would sit there for an hour.
  EXPECT_EQ(stopped, 2);
}

}  // namespace
