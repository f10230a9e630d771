// Allocation failures in ballcast_columns, wherever they fall: in a worker's
// projection, in starting a thread, or in the entry point's own storage. A
// failure reaches the caller as std::bad_alloc after every thread has
// joined, leaks nothing and leaves the pass counts unwritten; a thread that
// cannot start costs nothing but speed. And the stop check asked however
// the columns touch memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "entry_allocation.h"
#include "failing_alloc.h"
#include "forced_lanes.h"
#include "mex.h"
#include "page_meter.h"
#include "project_columns.h"
#include "project_elastic_net.h"
#include "test_helpers.h"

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

// The caller's check is asked between columns once a thread has swept
// about 2^20 entries, and within a long column as the one-column
// projection asks it: in every stretch of the call without a question the
// pages of x touched stay within those of 2^20 entries and a group of the
// longest columns the lanes take (8 of 4096 rows) for each thread, and
// those of the result within those of twice that (a long column's passes
// may sweep up to 2^21 of its entries between two questions). Pages, not
// time: the same on any machine. Many short columns in groups and alone,
// a few long ones; the bounds on one thread, the same results on four.
TEST(BallcastColumnsStop, AskedEveryMillionEntriesHoweverTheColumnsFall) {
  if (!page_meter::available()) GTEST_SKIP() << "the page meter watches pages on Linux alone";
  const std::size_t page = page_meter::page_bytes();
  const std::size_t entries = (std::size_t{1} << 20) + 8 * 4096;
  const struct {
    std::int32_t rows, cols;
  } shapes[] = {{64, 65537}, {4097, 700}, {(1 << 21) + 3, 2}};
  for (const auto& shape : shapes) {
    const std::size_t size = static_cast<std::size_t>(shape.rows) * shape.cols;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> draw(0.0, 1.0);
    std::vector<double> values(size);
    for (double& v : values) v = draw(rng);
    const double radius = 1.0;
    std::vector<double> expected(size);
    std::vector<std::int32_t> expected_iters(static_cast<std::size_t>(shape.cols));
    project_elastic_net_columns(values.data(), shape.rows, shape.cols, 0.5, &radius, false,
                                expected.data(), expected_iters.data(), 1);
    const page_meter::Array x(values);
    const page_meter::Array proj(size);
    for (const int threads : test_helpers::thread_counts({1, 4})) {
      SCOPED_TRACE(std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + ", threads " +
                   std::to_string(threads));
      std::vector<std::int32_t> iters(static_cast<std::size_t>(shape.cols));
      page_meter::start();
      project_elastic_net_columns(x.data(), shape.rows, shape.cols, 0.5, &radius, false,
                                  proj.data(), iters.data(), threads, page_meter::check, nullptr);
      const page_meter::Stretches seen = page_meter::stop();
      EXPECT_TRUE(test_helpers::same_results(proj.data(), expected.data(), size));
      EXPECT_EQ(iters, expected_iters);
      if (threads == 1) EXPECT_GE(seen.questions, 2);
      // The bounds on one thread only: on threads, one that finds another
      // asking goes on without a question, as long as the other holds the
      // check, which a busy machine can make long.
      if (threads > 1) continue;
      const std::size_t per_thread = entries * sizeof(double) / page;
      EXPECT_LE(x.most_pages(), per_thread + 64);
      EXPECT_LE(proj.most_pages(), 2 * per_thread + 64);
    }
  }
}

}  // namespace
