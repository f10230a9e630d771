// ballcast_columns, its core and its entry point through the MEX stand-in:
// every column the same bits as ballcast's core on that column, for every
// set of vector lanes and thread count, and the refusals in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "forced_lanes.h"
#include "mex.h"
#include "project_columns.h"
#include "project_elastic_net.h"
#include "stop_after.h"
#include "test_helpers.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && test_helpers::same_results(a.data(), b.data(), a.size());
}

// A seeded matrix whose columns cover what the projection meets: random
// signs, columns inside the ball, columns needing many passes, NaN and
// infinite entries, and the ranges where the closed form would overflow or
// cancel (huge entries, a tiny alpha).
struct Matrix {
  std::int32_t rows, cols;
  std::vector<double> x, radius;
  double alpha;
};

Matrix seeded(std::uint64_t seed, std::int32_t rows, std::int32_t cols, double alpha) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Matrix m{rows, cols, {}, {}, alpha};
  for (std::int32_t j = 0; j < cols; ++j) {
    const int kind = static_cast<int>(rng() % 7);
    double radius = 0.1 + 3.0 * unit(rng);
    for (std::int32_t i = 0; i < rows; ++i) {
      double v = unit(rng);
      switch (kind) {
        case 0:
          v = 4.0 * v - 1.0;
          break;  // random signs
        case 1:
          v *= 1e-3;
          break;  // inside the ball
        case 2:
          v = std::pow((i + 1.0) / rows, 1e-4);
          break;  // many passes
        case 3:
          v = i == rows / 2 ? kNaN : v;
          break;  // a NaN entry
        case 4:
          v = i == 0 ? (rng() % 2 ? kInf : -kInf) : v;
          break;  // an infinity
        case 5:
          v = std::ldexp(v, 1000);
          break;  // beyond 2^1000
        default:
          v = v > 0.5 ? 1e200 * v : -v;
          break;  // overflowing size
      }
      m.x.push_back(v);
    }
    if (kind == 2) radius = 3e-10;
    if (kind == 5) radius = std::ldexp(radius, 1000);
    m.radius.push_back(radius);
  }
  return m;
}

struct Result {
  std::vector<double> proj;
  std::vector<std::int32_t> iters;
};

Result by_columns(const Matrix& m, bool per_column, int threads) {
  Result r{std::vector<double>(m.x.size(), -7.0), std::vector<std::int32_t>(m.cols, -7)};
  project_elastic_net_columns(m.x.data(), m.rows, m.cols, m.alpha, m.radius.data(), per_column,
                              r.proj.data(), r.iters.data(), threads);
  return r;
}

Result one_by_one(const Matrix& m, bool per_column) {
  Result r{std::vector<double>(m.x.size()), std::vector<std::int32_t>(m.cols)};
  for (std::int32_t j = 0; j < m.cols; ++j) {
    const std::vector<double> column(m.x.begin() + j * m.rows, m.x.begin() + (j + 1) * m.rows);
    std::vector<double> proj(column.size());
    project_elastic_net(column.data(), m.rows, m.alpha, m.radius[per_column ? j : 0], proj.data(),
                        &r.iters[j]);
    std::copy(proj.begin(), proj.end(), r.proj.begin() + j * m.rows);
  }
  return r;
}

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
                                           Shape{17, 37, 0.7}, Shape{4096, 9, 0.3},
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

// The entry point.

const std::string kUsage = "Usage: [P,iters] = ballcast_columns(X, alpha, radius[, threads]).";
const std::string kMatrix =
    "The first argument must be a real full double matrix with at least one row.";
const std::string kAlpha = "The second argument must be a real scalar in (0,1).";
const std::string kRadius =
    "The third argument must be a positive real scalar, or hold one positive radius per column.";
const std::string kThreads =
    "The fourth argument must be a whole number of threads, or 0 to let the work decide.";

mxArray* scalar(double v) { return mexstub::make_double(1, 1, {v}); }

class ColumnsEntry : public ::testing::Test {
 protected:
  void TearDown() override { mexstub::release_all(); }
  // Three columns: one needing two refinements, one inside, one at 1.
  mxArray* good_x() { return mexstub::make_double(3, 3, {2, 0.5, 0, 0.1, 0, 0, 4, 0, 0}); }
};

// Ctrl-C, pending before the call or pressed while the threads work,
// leaves the call as interrupted with no slot written, whatever the
// outputs asked for; a call nobody stops asks the query.
TEST_F(ColumnsEntry, CtrlCLeavesTheCallWithNothingAssigned) {
  // 6.4e6 entries: however the 4 threads share them, with each asking once
  // it has swept about a million, the core asks at least three times.
  const Matrix m = seeded(5, 64, 100000, 0.5);
  const auto inputs = [&] {
    return std::vector<const mxArray*>{mexstub::make_double(64, 100000, m.x), mexstub::column({0.5}),
                                       mexstub::column({1.0}), mexstub::column({4.0})};
  };
  for (const int nlhs : {1, 2}) {
    for (const long polls : {0L, 1L, 2L}) {
      SCOPED_TRACE("interrupted after " + std::to_string(polls) + " questions");
      mexstub::interrupt_after(polls);
      const mexstub::Call call = mexstub::call(nlhs, inputs());
      EXPECT_TRUE(call.interrupted);
      EXPECT_FALSE(call.refused);
      for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
    }
  }
  mexstub::interrupt_after(-1);
  const mexstub::Call call = mexstub::call(2, inputs());
  EXPECT_FALSE(call.interrupted);
  EXPECT_NE(call.outputs.at(1), nullptr);
  EXPECT_GT(mexstub::interrupt_polls(), 2);
}

TEST_F(ColumnsEntry, RefusalsInPositionOrder) {
  const auto nd = [] {
    mxArray* a = mexstub::make_double(2, 4, std::vector<double>(8, 0.5));
    mexstub::set_dimensions(a, 3);
    return a;
  };
  // A shape whose counts do not fit 32 bits, over data of one double.
  const auto claimed = [](std::size_t m, std::size_t n) {
    mxArray* a = mexstub::make_double(1, 1, {0.5});
    mexstub::claim_shape(a, m, n);
    return a;
  };
  struct Case {
    const char* what;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const std::string& message;
  };
  const std::vector<Case> cases = {
      {"two inputs", 2, {good_x(), scalar(0.5)}, kUsage},
      {"five inputs", 2, {good_x(), scalar(0.5), scalar(1), scalar(1), scalar(1)}, kUsage},
      {"three outputs", 3, {good_x(), scalar(0.5), scalar(1)}, kUsage},
      {"counts before X", 3, {scalar(kNaN)}, kUsage},
      {"no rows", 2, {mexstub::make_double(0, 3, {}), scalar(0.5), scalar(1)}, kMatrix},
      {"0-by-0", 2, {mexstub::make_double(0, 0, {}), scalar(0.5), scalar(1)}, kMatrix},
      {"complex",
       2,
       {mexstub::make(mxDOUBLE_CLASS, 2, 2, mxCOMPLEX), scalar(0.5), scalar(1)},
       kMatrix},
      {"sparse",
       2,
       {mexstub::make(mxDOUBLE_CLASS, 2, 2, mxREAL, mexstub::Storage::sparse, 1), scalar(0.5),
        scalar(1)},
       kMatrix},
      {"single", 2, {mexstub::make(mxSINGLE_CLASS, 2, 2), scalar(0.5), scalar(1)}, kMatrix},
      {"3-d", 2, {nd(), scalar(0.5), scalar(1)}, kMatrix},
      {"2^31 columns", 2, {claimed(1, std::size_t{1} << 31), scalar(0.5), scalar(1)}, kMatrix},
      {"2^31 rows", 2, {claimed(std::size_t{1} << 31, 1), scalar(0.5), scalar(1)}, kMatrix},
      {"X before alpha", 2, {mexstub::make_double(0, 0, {}), scalar(2), scalar(-1)}, kMatrix},
      {"alpha 0", 2, {good_x(), scalar(0.0), scalar(1)}, kAlpha},
      {"alpha 1", 2, {good_x(), scalar(1.0), scalar(1)}, kAlpha},
      {"alpha empty", 2, {good_x(), mexstub::make_double(0, 0, {}), scalar(1)}, kAlpha},
      {"alpha before radius", 2, {good_x(), scalar(-0.0), scalar(-1)}, kAlpha},
      {"radius 0", 2, {good_x(), scalar(0.5), scalar(0.0)}, kRadius},
      {"radius -0", 2, {good_x(), scalar(0.5), scalar(-0.0)}, kRadius},
      {"two radii for three columns",
       2,
       {good_x(), scalar(0.5), mexstub::make_double(1, 2, {1, 1})},
       kRadius},
      {"one radius of three not positive",
       2,
       {good_x(), scalar(0.5), mexstub::make_double(1, 3, {1, -1, 1})},
       kRadius},
      {"radius int32", 2, {good_x(), scalar(0.5), mexstub::make(mxINT32_CLASS, 1, 1)}, kRadius},
      {"no columns and no radii",
       2,
       {mexstub::make_double(3, 0, {}), scalar(0.5), mexstub::make_double(0, 0, {})},
       kRadius},
      {"threads -1", 2, {good_x(), scalar(0.5), scalar(1), scalar(-1)}, kThreads},
      {"threads 1.5", 2, {good_x(), scalar(0.5), scalar(1), scalar(1.5)}, kThreads},
      {"threads NaN", 2, {good_x(), scalar(0.5), scalar(1), scalar(kNaN)}, kThreads},
      {"threads Inf", 2, {good_x(), scalar(0.5), scalar(1), scalar(kInf)}, kThreads},
      {"threads empty",
       2,
       {good_x(), scalar(0.5), scalar(1), mexstub::make_double(0, 0, {})},
       kThreads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mexstub::Call call = mexstub::call(c.nlhs, c.inputs);
    EXPECT_TRUE(call.refused);
    EXPECT_EQ(call.error, c.message);
    for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(mexstub::created(), 0u);
  }
}

TEST_F(ColumnsEntry, ResultsHaveTheirShapesForEveryCountOfOutputs) {
  const std::vector<double> expected{1, 0, 0, 0.1, 0, 0, 1, 0, 0};
  for (int nlhs : {0, 1, 2}) {
    for (const mxArray* threads : {scalar(0), scalar(1), scalar(3), scalar(1e300)}) {
      const mexstub::Call call = mexstub::call(nlhs, {good_x(), scalar(0.25), scalar(1), threads});
      ASSERT_FALSE(call.refused) << call.error;
      const mxArray* p = call.outputs.at(0);
      EXPECT_EQ(mxGetM(p), 3u);
      EXPECT_EQ(mxGetN(p), 3u);
      EXPECT_EQ(mexstub::doubles(p), expected);
      if (nlhs == 2) {
        const mxArray* iters = call.outputs.at(1);
        EXPECT_EQ(mxGetM(iters), 1u);
        EXPECT_EQ(mxGetN(iters), 3u);
        EXPECT_EQ(mexstub::doubles(iters), (std::vector<double>{2, 0, 1}));
      }
    }
  }
}

TEST_F(ColumnsEntry, EmptyColumnsPerColumnRadiiAndTheFirstAlpha) {
  const mexstub::Call none =
      mexstub::call(2, {mexstub::make_double(4, 0, {}), scalar(0.5), scalar(1)});
  ASSERT_FALSE(none.refused) << none.error;
  EXPECT_EQ(mxGetM(none.outputs[0]), 4u);
  EXPECT_EQ(mxGetN(none.outputs[0]), 0u);
  EXPECT_EQ(mxGetM(none.outputs[1]), 1u);
  EXPECT_EQ(mxGetN(none.outputs[1]), 0u);

  // One radius a column, as a row or a column; of a longer alpha the first.
  const mxArray* x = mexstub::make_double(1, 3, {4, 4, 4});
  for (const mxArray* radii :
       {mexstub::make_double(1, 3, {1, kInf, kNaN}), mexstub::make_double(3, 1, {1, kInf, kNaN})}) {
    const mexstub::Call call = mexstub::call(2, {x, mexstub::make_double(1, 2, {0.5, 7}), radii});
    ASSERT_FALSE(call.refused) << call.error;
    const std::vector<double> p = mexstub::doubles(call.outputs[0]);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 4.0);
    EXPECT_TRUE(std::isnan(p[2]));
  }
}

// Many threads through the stand-in: only the calling thread makes mx and
// mex calls, and ThreadSanitizer sees the workers touch nothing shared.
TEST(BallcastColumnsThreads, ThreadedCallThroughTheStandIn) {
  const Matrix m = seeded(5, 200, 400, 0.3);
  const Result expected = one_by_one(m, true);
  const mexstub::Call call = mexstub::call(2, {mexstub::make_double(200, 400, m.x), scalar(0.3),
                                               mexstub::make_double(1, 400, m.radius), scalar(8)});
  ASSERT_FALSE(call.refused) << call.error;
  const std::vector<double> p = mexstub::doubles(call.outputs[0]);
  EXPECT_TRUE(same_bits(p, expected.proj));
  const std::vector<double> iters = mexstub::doubles(call.outputs[1]);
  for (std::int32_t j = 0; j < m.cols; ++j) EXPECT_EQ(iters[j], expected.iters[j]);
  mexstub::release_all();
}

}  // namespace
