// ballcast_columns' core: every column the same bits as ballcast's core on
// that column, for every set of vector lanes and thread count; stopping;
// the thread policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "column_problems.h"
#include "forced_lanes.h"
#include "project_columns.h"
#include "stop_after.h"
#include "test_helpers.h"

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
          EXPECT_TRUE(same_results(got.proj, expected.proj));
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
                                           Shape{4096, 9, 0.3}, Shape{4097, 9, 0.5}));

// One column repeated over 17 columns, each with the next radius of
// `radii` in turn, so that the radii meet in every lane of a group and in a
// column left over after the last group.
Matrix repeated(const std::vector<double>& column, double alpha, const std::vector<double>& radii) {
  const std::int32_t rows = static_cast<std::int32_t>(column.size());
  Matrix m{rows, 17, {}, {}, alpha};
  for (std::int32_t j = 0; j < m.cols; ++j) {
    m.x.insert(m.x.end(), column.begin(), column.end());
    m.radius.push_back(radii[static_cast<std::size_t>(j) % radii.size()]);
  }
  return m;
}

double up(double v) { return std::nextafter(v, kInf); }
double down(double v) { return std::nextafter(v, -kInf); }

// The least positive double in (lo, hi] at which `holds` is true, where it
// is false at lo and true at hi: bisection on the bits, which order as the
// positive doubles do.
template <class Holds>
double least_where(double lo, double hi, Holds holds) {
  std::uint64_t a = test_helpers::bits_of(lo), b = test_helpers::bits_of(hi);
  while (b - a > 1) {
    const std::uint64_t mid = a + (b - a) / 2;
    double v;
    std::memcpy(&v, &mid, sizeof v);
    (holds(v) ? b : a) = mid;
  }
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The radii on a threshold and one and two steps either side.
std::vector<double> around(double t) { return {down(down(t)), down(t), t, up(t), up(up(t))}; }

// The closed form's m, d and disc of a pass over `column`'s entries from
// `first` on, as the projection's steps state them: where the multiplier's
// triggers fall, to place the radii on them.
struct PassValues {
  double m, d, disc;
};
PassValues pass_values(const std::vector<double>& column, std::size_t first, double alpha,
                       double radius) {
  const double one_minus_alpha = 1.0 - alpha;
  double t = 0.0;
  for (std::size_t i = first; i < column.size(); ++i) {
    const double v = column[i];
    t = t + (((v * alpha) * v) + (v * one_minus_alpha));
  }
  const double k = static_cast<double>(column.size() - first);
  const double m = ((k * 0.5) * (one_minus_alpha * one_minus_alpha)) + ((radius * 2.0) * alpha);
  const double d = t - radius;
  return {m, d, (((alpha * 2.0) * m) * d) + (m * m)};
}

struct Threshold {
  std::string name;
  Matrix matrix;
};
void PrintTo(const Threshold& t, std::ostream* os) { *os << t.name; }

std::vector<Threshold> thresholds() {
  std::vector<Threshold> out;
  // m alpha at the least normal double: alpha 2^-1031 and x all 1, whose
  // size is the row count exactly; 1024 rows put m alpha on it (d of 0
  // among the radii, where the test does not apply).
  for (const std::int32_t rows : {1023, 1024, 1025}) {
    const double r = rows;
    out.push_back(
        {"TinyMAlphaRows" + std::to_string(rows),
         repeated(std::vector<double>(rows, 1.0), 0x1p-1031, {100.0, down(r), r, up(r)})});
  }
  // m alpha of 0 with d of 0: mu is 0 / -0; one step off, d is not 0.
  out.push_back({"ZeroMAlpha", repeated({1.0}, 0x1p-1074, around(1.0))});
  out.push_back(
      {"ZeroMAlphaEightRows", repeated(std::vector<double>(8, 1.0), 0x1p-1074, around(8.0))});
  // disc overflowing, which makes h and mu infinite.
  {
    const std::vector<double> column(4, 5e153);
    const double t = least_where(
        1.0, 1e300, [&](double r) { return std::isinf(pass_values(column, 0, 0.5, r).disc); });
    out.push_back({"DiscOverflows", repeated(column, 0.5, around(t))});
  }
  // m - h keeping fewer than 16 of m's bits, as the radius nears the size.
  for (const double alpha : {0.5, 0.01}) {
    const std::vector<double> column(8, 1.0);
    const double size = 8.0;
    const double t = least_where(1.0, down(size), [&](double r) {
      const PassValues v = pass_values(column, 0, alpha, r);
      return !(std::fabs(v.m - std::sqrt(v.disc)) >= v.m * 0x1p-16);
    });
    out.push_back({"FewBitsOfMMinusH" + std::to_string(alpha), repeated(column, alpha, around(t))});
  }
  // A refinement pass whose entry's size is far below the radius: the
  // closed-form pass drops -400 and keeps 1, whose pass has d < 0 and
  // m + 2 alpha d below m / 2^16 from a radius of about 73728 on.
  {
    const std::vector<double> column = {-400.0, 1.0};
    const double t = least_where(70000.0, 78000.0, [&](double r) {
      const PassValues v = pass_values(column, 1, 0.5, r);
      return v.d < 0.0 && v.m + (0.5 * 2.0) * v.d < v.m * 0x1p-16;
    });
    out.push_back({"SmallGInARefinement", repeated(column, 0.5, around(t))});
  }
  // A size equal to the radius, which projects rather than copies.
  out.push_back({"SizeEqualsRadius", repeated({2.0, -1.0}, 0.5, around(3.0))});
  out.push_back({"SizeEqualsRadiusOnes", repeated(std::vector<double>(4, 1.0), 0.5, around(4.0))});
  // radius 2 overflowing from 2^1023 on, with a size above it.
  out.push_back(
      {"RadiusTwiceOverflows", repeated({1.3e154, 1.3e154, 1e100}, 0.5, around(0x1p1023))});
  out.push_back({"RadiusTwiceOverflowsSmallAlpha",
                 repeated({0x1p1020, 0x1p1020, 0x1p1020}, 1e-300, around(0x1p1023))});
  // The columns that once showed the lanes apart from the one-column
  // routine: a subnormal m alpha; radius 2 alpha in the wrong order.
  out.push_back(
      {"SubnormalMAlpha", repeated({0x1.f4c36ab358856p+1014, -0x1.1b4d144110799p+1010},
                                   0x0.00b93090ed498p-1022, around(0x1.e3115eec06c09p+954))});
  out.push_back(
      {"RadiusAlphaOrder", repeated({0x1.3570a30dbc949p+948, -0x1.8f04dc4f66146p+904,
                                     -0x1.90cff3e485b06p+1022, -0x1.35367e55937a5p+1011},
                                    0x1.992b9f736919cp-1022, around(0x1.2d0654982ac31p+1023))});
  return out;
}

class LaneThresholds : public ::testing::TestWithParam<Threshold> {};

// Every set of lanes gives the one-column routine's bits on each trigger of
// the closed form, and one and two steps either side of it.
TEST_P(LaneThresholds, EveryLaneSetIsTheOneColumnRoutine) {
  const Matrix& m = GetParam().matrix;
  const Result expected = one_by_one(m, true);
  for (const ballcast_columns::Lanes lanes : lanes_here()) {
    SCOPED_TRACE(lanes_name(lanes));
    const ForcedLanes forced(lanes);
    const Result got = by_columns(m, true, 1);
    for (std::int32_t j = 0; j < m.cols; ++j) {
      const std::size_t at = static_cast<std::size_t>(j) * m.rows;
      EXPECT_TRUE(test_helpers::same_results(got.proj.data() + at, expected.proj.data() + at,
                                             static_cast<std::size_t>(m.rows)))
          << "column " << j << ", radius " << m.radius[j] << ": first entry " << got.proj[at]
          << " against " << expected.proj[at];
      EXPECT_EQ(got.iters[j], expected.iters[j]) << "column " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Triggers, LaneThresholds, ::testing::ValuesIn(thresholds()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The sets of lanes: the widest that runs here (SSE2's for short columns
// only) unless one is forced, and only those that run here can be; no
// lanes for columns too long for them.
TEST(ColumnsCore, LanesAreTheFastestUnlessForced) {
  using ballcast_columns::kLaneRowsMost;
  using ballcast_columns::Lanes;
  using ballcast_columns::lanes_for;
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
// questions than the one that said so, one for each other thread, and
// each thread's work ends at its next check, about 2^20 entries (a group
// of lanes more) after its last: on one thread, the columns written, each
// marked in advance, are at most that many. Never told, it gives the same
// bits, having asked between columns. With 6.4e6 entries it asks at least
// three times however the threads share them.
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
    EXPECT_TRUE(same_results(got.proj, expected.proj));
    EXPECT_EQ(got.iters, expected.iters);
    EXPECT_GE(never.asked.load(), 1);
    const double unwritten = test_helpers::from_bits(0x7ff80000badc0de5u);
    for (const long k : {1L, 2L}) {
      StopAfter stop(k);
      std::fill(got.proj.begin(), got.proj.end(), unwritten);
      project_elastic_net_columns(m.x.data(), m.rows, m.cols, m.alpha, m.radius.data(), false,
                                  got.proj.data(), got.iters.data(), threads, StopAfter::check,
                                  &stop);
      EXPECT_GE(stop.asked.load(), k);
      EXPECT_LE(stop.asked.load(), k + threads - 1);
      std::int32_t written = 0;
      for (std::int32_t j = 0; j < m.cols; ++j) {
        const double* column = got.proj.data() + static_cast<std::size_t>(j) * m.rows;
        written += std::any_of(column, column + m.rows, [&](double v) {
          return test_helpers::bits_of(v) != test_helpers::bits_of(unwritten);
        });
      }
      // On one thread only: a thread that finds another asking goes on
      // without a question, so on threads the bound would rest on timing.
      const std::int32_t per_check = (1 << 20) / m.rows + 8 + 1;
      if (threads == 1) EXPECT_LE(written, per_check * k) << "k = " << k;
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
// Without a count of cores, the policy takes those this process may run on:
// under a mask of one core and of two that the test sets itself (where the
// machine has two), so that "the cores allowed" and one fewer differ.
TEST(ColumnsCore, DefaultThreadCountTakesTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(columns_thread_count(1000, 100000, 0),
            columns_thread_count(1000, 100000, 0, CPU_COUNT(&saved)));
  const auto mask_of = [](int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < CPU_SETSIZE && CPU_COUNT(&set) < cores; ++c) {
      CPU_SET(c, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) CPU_CLR(c, &set);
    }
    return CPU_COUNT(&set);
  };
  EXPECT_EQ(mask_of(1), 1);
  EXPECT_EQ(columns_thread_count(1000, 1000, 0), 1);
  if (mask_of(2) == 2) {
    EXPECT_EQ(columns_thread_count(1000, 100000, 0), 2);
    EXPECT_EQ(columns_thread_count(1000, 1000, 0), 2);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
#endif

}  // namespace
