// Allocation failures in ballcast_columns, wherever they fall: in a worker's
// projection, in starting a thread, or in the entry point's own storage. A
// failure reaches the caller as std::bad_alloc after every thread has
// joined, leaks nothing and leaves the pass counts unwritten; a thread that
// cannot start costs nothing but speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "entry_allocation.h"
#include "failing_alloc.h"
#include "forced_lanes.h"
#include "mex.h"
#include "project_columns.h"
#include "project_elastic_net.h"

namespace {

// 24 columns of (2, 0.5, 0): each projection allocates its flags once.
const std::vector<double> kX = [] {
  std::vector<double> x;
  for (int j = 0; j < 24; ++j) x.insert(x.end(), {2.0, 0.5, 0.0});
  return x;
}();

TEST(BallcastColumnsAllocation, EveryFailureIsReportedOrHarmless) {
  const double radius = 1.0;
  for (int threads : {1, 4}) {
    for (long successes = 0;; ++successes) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", failing after " +
                   std::to_string(successes));
      std::vector<double> proj(kX.size(), -7.0);
      std::vector<std::int32_t> iters(24, -7);
      const long before = failing_alloc::live();
      const bool threw = failing_alloc::throws_when_failing_after(successes, [&] {
        project_elastic_net_columns(kX.data(), 3, 24, 0.25, &radius, false, proj.data(),
                                    iters.data(), threads);
      });
      EXPECT_EQ(failing_alloc::live(), before);
      if (threw) continue;
      // Done: a failed thread start left the others the whole result.
      for (int j = 0; j < 24; ++j) {
        EXPECT_EQ(proj[3 * j], 1.0);
        EXPECT_EQ(proj[3 * j + 1], 0.0);
        EXPECT_EQ(iters[j], 2);
      }
      if (!failing_alloc::failed()) break;
      if (successes > 200) FAIL() << "no end to the allocations";
    }
  }
}

TEST(BallcastColumnsAllocation, OnlyAWholeResultIsHandedBack) {
  each_allocation_failing_in_turn<2>(
      [] {
        return std::vector<const mxArray*>{
            mexstub::make_double(3, 24, kX), mexstub::make_double(1, 1, {0.25}),
            mexstub::make_double(1, 1, {1.0}), mexstub::make_double(1, 1, {4.0})};
      },
      [](mxArray* const* slots, bool threw) { EXPECT_EQ(slots[1] != nullptr, !threw); });
}

// Every worker's allocation fails while the calling thread's succeed: the
// worker's error has a slot of its own (the threaded sanitizer build runs
// this too), and std::bad_alloc leaves only after every thread has joined,
// with nothing leaked. Two columns long enough that each projection asks
// the stop check; the calling thread's check waits until a worker has
// failed, so that a worker takes a column however few cores run them.
struct WaitForAWorkerFailing {
  std::thread::id caller = std::this_thread::get_id();
  static bool check(void* self) {
    const auto* w = static_cast<WaitForAWorkerFailing*>(self);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::this_thread::get_id() == w->caller && !failing_alloc::failed() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST(BallcastColumnsThreads, WorkersFailingToAllocateReachTheCaller) {
  const std::int32_t rows = (1 << 20) + 1000;
  const std::int32_t cols = 2;
  std::vector<double> x(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 97) / 97.0 - 0.25;
  const double radius = 1.0;
  for (int repeat = 0; repeat < 3; ++repeat) {
    std::vector<double> proj(x.size());
    std::vector<std::int32_t> iters(cols);
    const long before = failing_alloc::live();
    WaitForAWorkerFailing wait;
    failing_alloc::fail_off_this_thread();
    EXPECT_THROW(project_elastic_net_columns(x.data(), rows, cols, 0.5, &radius, false, proj.data(),
                                             iters.data(), 2, WaitForAWorkerFailing::check, &wait),
                 std::bad_alloc);
    EXPECT_TRUE(failing_alloc::failed());
    failing_alloc::disarm();
    EXPECT_EQ(failing_alloc::live(), before);
  }
}

// Every thread's working storage fails, the calling thread's too: the list
// of active entries of a column projected alone, or the lanes' storage. The
// first half of the columns lie inside the ball and need no list, so the
// threads reach the projected half together and several fail at once: each
// keeps its error in a slot of its own (the thread-sanitized build sees two
// threads sharing one), and one bad_alloc leaves the call.
TEST(BallcastColumnsThreads, EveryThreadFailingToAllocateReachesTheCaller) {
  const std::int32_t rows = 1000;
  const std::int32_t cols = 4000;
  std::vector<double> x(static_cast<std::size_t>(rows) * cols, 1e-6);
  std::fill(x.begin() + x.size() / 2, x.end(), 0.5);
  const double radius = 1.0;
  std::vector<double> proj(x.size());
  std::vector<std::int32_t> iters(cols);
  for (const ballcast_columns::Lanes lanes : lanes_here()) {
    SCOPED_TRACE(lanes_name(lanes));
    const ForcedLanes forced(lanes);
    const std::size_t bytes =
        lanes == ballcast_columns::Lanes::per_column
            ? static_cast<std::size_t>(rows) * sizeof(std::int32_t)
            : ballcast_columns::lane_work_doubles(lanes, rows) * sizeof(double);
    for (int repeat = 0; repeat < 20; ++repeat) {
      const long before = failing_alloc::live();
      failing_alloc::fail_requests_of(bytes);
      EXPECT_THROW(project_elastic_net_columns(x.data(), rows, cols, 0.5, &radius, false,
                                               proj.data(), iters.data(), 4),
                   std::bad_alloc);
      failing_alloc::disarm();
      EXPECT_EQ(failing_alloc::live(), before);
    }
  }
}

}  // namespace
