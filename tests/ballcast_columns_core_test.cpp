// ballcast_columns' core: every column the same bits as ballcast's core on
// that column, for every set of vector lanes and thread count; stopping;
// the thread policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "column_problems.h"
#include "forced_lanes.h"
#include "project_columns.h"
#include "stop_after.h"

namespace {

using namespace column_problems;

struct Shape {
  std::int32_t rows, cols;
  double alpha;
};

class ColumnsCore : public ::testing::TestWithParam<Shape> {};

// Every set of lanes, each column alone included: groups of columns of
// every kind side by side (copied, projected in a few passes or in many,
// NaN, left to the one-column routine for the mended forms), columns left
// over after the last whole group, and columns too long for the lanes.
TEST_P(ColumnsCore, EveryColumnIsBallcastsBitsOnEveryPathAndThreadCount) {
  const Shape s = GetParam();
  for (std::uint64_t seed : {1u, 2u}) {
    const Matrix m = seeded(seed, s.rows, s.cols, s.alpha);
    for (bool per_column : {false, true}) {
      const Result expected = one_by_one(m, per_column);
      for (const ballcast_columns::Lanes lanes : lanes_here()) {
        const ForcedLanes forced(lanes);
        ASSERT_TRUE(forced.held());
        for (int threads : {1, 2, 3, 7, 16, 0}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", per column " +
                       std::to_string(per_column) + ", " + lanes_name(lanes) + ", threads " +
                       std::to_string(threads));
          const Result got = by_columns(m, per_column, threads);
          EXPECT_TRUE(same_bits(got.proj, expected.proj));
          EXPECT_EQ(got.iters, expected.iters);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ColumnsCore,
                         ::testing::Values(Shape{1, 1, 0.5}, Shape{1, 300, 0.5},
                                           Shape{3, 1000, 0.25}, Shape{64, 500, 0.1},
                                           Shape{1000, 40, 0.9}, Shape{20, 200, 1e-9},
                                           Shape{5, 5000, 1 - 1e-9}, Shape{7, 13, 0.5},
                                           Shape{17, 37, 0.7}, Shape{9, 40, 1e-310},
                                           Shape{4096, 9, 0.3},
                                           Shape{4097, 9, 0.5}));

// The sets of lanes: the widest that runs here (SSE2's for short columns
// only) unless one is forced, and only those that run here can be; no
// lanes for columns too long for them.
TEST(ColumnsCore, LanesAreTheFastestUnlessForced) {
  using ballcast_columns::kLaneRowsMost;
  using ballcast_columns::lanes_for;
  using ballcast_columns::Lanes;
  const std::vector<Lanes> here = lanes_here();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.front(), Lanes::per_column);
  const Lanes widest = here.back();
  EXPECT_EQ(lanes_for(10), widest);
  const Lanes longest = lanes_for(kLaneRowsMost);
  EXPECT_EQ(longest, widest == Lanes::sse2 ? Lanes::per_column : widest);
  EXPECT_EQ(lanes_for(kLaneRowsMost + 1), Lanes::per_column);
  for (Lanes lanes : {Lanes::per_column, Lanes::sse2, Lanes::avx2, Lanes::avx512}) {
    const ForcedLanes forced(lanes);
    EXPECT_EQ(forced.held(), ballcast_columns::lanes_run_here(lanes));
    EXPECT_EQ(lanes_for(kLaneRowsMost), forced.held() ? lanes : longest);
    EXPECT_EQ(lanes_for(kLaneRowsMost + 1), Lanes::per_column);
  }
  EXPECT_EQ(lanes_for(10), widest);
}

// Told to stop, every thread stops: the call asks at most a few more
// questions than the one that said so, one for each other thread; never
// told, it gives the same bits, having asked between columns. With 6.4e6
// entries it asks at least three times however the threads share them.
TEST(ColumnsCore, EveryThreadStopsWhenTheCheckSaysSo) {
  const Matrix m = seeded(3, 64, 100000, 0.5);
  const Result expected = by_columns(m, false, 1);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    StopAfter never(0);
    Result got{std::vector<double>(m.x.size()), std::vector<std::int32_t>(m.cols)};
    project_elastic_net_columns(m.x.data(), m.rows, m.cols, m.alpha, m.radius.data(), false,
                                got.proj.data(), got.iters.data(), threads, StopAfter::check,
                                &never);
    EXPECT_TRUE(same_bits(got.proj, expected.proj));
    EXPECT_EQ(got.iters, expected.iters);
    EXPECT_GE(never.asked.load(), 1);
    for (const long k : {1L, 2L}) {
      StopAfter stop(k);
      project_elastic_net_columns(m.x.data(), m.rows, m.cols, m.alpha, m.radius.data(), false,
                                  got.proj.data(), got.iters.data(), threads, StopAfter::check,
                                  &stop);
      EXPECT_GE(stop.asked.load(), k);
      EXPECT_LE(stop.asked.load(), k + threads - 1);
    }
  }
}

TEST(ColumnsCore, NoColumnsOrNoRowsTouchNothing) {
  const double x[] = {1.0}, radius[] = {1.0};
  double proj[] = {-7.0};
  std::int32_t iters[] = {-7};
  project_elastic_net_columns(x, 1, 0, 0.5, radius, false, proj, iters, 4);
  project_elastic_net_columns(x, 0, 1, 0.5, radius, false, proj, iters, 4);
  EXPECT_EQ(proj[0], -7.0);
  EXPECT_EQ(iters[0], -7);
}

TEST(ColumnsCore, ThreadCountFollowsTheWorkAndTheColumns) {
  EXPECT_EQ(columns_thread_count(64, 10, 0), 1);  // too little to pay for a thread
  EXPECT_EQ(columns_thread_count(64, 10, 32), 10);
  EXPECT_EQ(columns_thread_count(1000, 1000, 1), 1);
  EXPECT_EQ(columns_thread_count(1, 100000, 3), 3);  // a row of columns splits too
  EXPECT_EQ(columns_thread_count(1000, 100000, 100000), 256);
  EXPECT_GE(columns_thread_count(1000, 1000, 0), 1);
  EXPECT_EQ(columns_thread_count(0, 5, 4), 1);
}

// The policy for any count of cores allowed, on every machine.
TEST(ColumnsCore, DefaultThreadCountFollowsTheCoresAllowed) {
  const struct {
    std::int32_t rows, cols;
    int threads, cores, expected;
  } cases[] = {
      {1000, 1000, 0, 4, 4},    // the work pays for 30: the cores allowed bound it
      {1000, 1000, 0, 64, 30},  // and the work, where the cores are many
      {1000, 1000, 0, 1, 1},    // one core: one thread, however much work
      {1000, 1000, 0, 0, 1},    // none reported: one
      {32768, 3, 0, 4, 3},      // three threads' worth of entries
      {100000, 2, 0, 4, 2},     // no more threads than columns
      {64, 10, 0, 4, 1},        // too little to pay for a thread
      {64, 1000, 0, 2, 1},      // 64000 entries: not yet two threads' worth
      {64, 1024, 0, 2, 2},      // 65536: two
      {1, 1 << 20, 0, 4, 4},    // columns of one row: the entries count, not the rows
      {1000, 1000, 7, 2, 7},    // a request is taken as it is, cores or not
      {1000, 1000, 1, 4, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(columns_thread_count(c.rows, c.cols, c.threads, c.cores), c.expected)
        << c.rows << "x" << c.cols << ", threads " << c.threads << ", cores " << c.cores;
  }
}

#if defined(__linux__)
// Without a count of cores, the policy takes those this process may run on.
TEST(ColumnsCore, DefaultThreadCountTakesTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(columns_thread_count(1000, 100000, 0),
            columns_thread_count(1000, 100000, 0, CPU_COUNT(&saved)));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; CPU_COUNT(&one) == 0; ++c) {
    if (CPU_ISSET(c, &saved)) CPU_SET(c, &one);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(columns_thread_count(1000, 1000, 0), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
#endif

}  // namespace
