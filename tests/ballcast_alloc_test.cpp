// Allocation failures in the projection and its entry point: the flag array
// is the only allocation; its failure surfaces as std::bad_alloc before proj
// is written, leaks nothing, and leaves the second output slot unwritten.
// And the stop check asked however the passes touch memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "entry_allocation.h"
#include "failing_alloc.h"
#include "mex.h"
#include "page_meter.h"
#include "project_elastic_net.h"
#include "test_helpers.h"

namespace {

const std::vector<double> kProjected{2.0, 0.5, 0.0};  // needs two refinements
const std::vector<double> kInside{0.1, 0.2};          // copied

TEST(ProjectElasticNetAllocation, FailureLeavesProjUnwrittenAndNoLeak) {
  std::vector<double> proj(kProjected.size(), -7.0);
  std::int32_t iters = -7;
  const long before = failing_alloc::live();
  failing_alloc::fail_after(0);
  EXPECT_THROW(project_elastic_net(kProjected.data(), 3, 0.25, 1.0, proj.data(), &iters),
               std::bad_alloc);
  failing_alloc::disarm();
  EXPECT_EQ(failing_alloc::live(), before);
  EXPECT_EQ(iters, 0);
  EXPECT_EQ(proj, std::vector<double>(3, -7.0));
}

TEST(ProjectElasticNetAllocation, OneAllocationToProjectNoneToCopy) {
  std::vector<double> proj(3);
  std::int32_t iters = -7;
  failing_alloc::fail_after(1);
  project_elastic_net(kProjected.data(), 3, 0.25, 1.0, proj.data(), &iters);
  EXPECT_FALSE(failing_alloc::failed());
  EXPECT_EQ(iters, 2);
  failing_alloc::fail_after(0);
  project_elastic_net(kInside.data(), 2, 0.5, 1.0, proj.data(), &iters);
  failing_alloc::disarm();
  EXPECT_FALSE(failing_alloc::failed());
  EXPECT_EQ(iters, 0);
}

TEST(BallcastEntryAllocation, OnlyAWholeProjMayStandInItsSlot) {
  each_allocation_failing_in_turn<2>(
      [] {
        return std::vector<const mxArray*>{mexstub::column(kProjected),
                                           mexstub::make_double(1, 1, {0.25}),
                                           mexstub::make_double(1, 1, {1.0})};
      },
      [](mxArray* const* slots, bool threw) {
        // proj goes into its slot whole, before the core runs; iters only at the end.
        if (slots[0] != nullptr) {
          EXPECT_EQ(mxGetM(slots[0]), 3u);
          EXPECT_EQ(mxGetN(slots[0]), 1u);
        }
        EXPECT_EQ(slots[1] != nullptr, !threw);
      });
}

// The caller's check is asked at least once every 2^20 entries swept,
// wherever the sweeps begin and end: in every stretch of the call without
// a question (before the first, between two, after the last), the pages
// of x touched stay within those of 2^20 entries (each sweep of x asks
// within itself, and the size sum's last run is asked about before the
// next sweep begins); those of the projection, which the refinement
// passes sweep, within those of 2^21 (a million entries within a pass,
// and up to a million more between passes); and the fresh pages of the
// list of active entries within those of 2^20 entries of x and the
// projection. Pages, not time: the same on any machine. Normal entries
// from 2^21 on, so that the size sum ends on a run of 2^20 unasked, on
// radii that copy x, remove most entries in a few passes, or few of them.
TEST(ProjectElasticNetStop, AskedEveryMillionEntriesHoweverTheSweepsFall) {
  if (!page_meter::available()) GTEST_SKIP() << "the page meter watches pages on Linux alone";
  const std::size_t page = page_meter::page_bytes();
  const std::size_t million = std::size_t{1} << 20;
  const std::size_t most_of_x = million * sizeof(double) / page + 64;
  const std::size_t most_of_proj = 2 * million * sizeof(double) / page + 64;
  const std::size_t most_fresh = million * 2 * sizeof(double) / page + 64;
  for (const std::int32_t n : {1 << 21, (1 << 21) + 1000}) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> draw(0.0, 1.0);
    std::vector<double> values(static_cast<std::size_t>(n));
    for (double& v : values) v = draw(rng);
    // And their magnitudes, of which the radius 1e6 keeps more than 2^20,
    // so that the result is moved out in more than one run.
    std::vector<double> magnitudes(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) magnitudes[i] = std::fabs(values[i]);
    const struct {
      const std::vector<double>* x;
      double radius;
    } cases[] = {{&values, 1e300}, {&values, 1.0}, {&values, 1e5}, {&magnitudes, 1e6}};
    for (const auto& c : cases) {
      const std::vector<double>& values = *c.x;
      const double radius = c.radius;
      SCOPED_TRACE("n " + std::to_string(n) + ", radius " + std::to_string(radius) +
                   (c.x == &magnitudes ? ", magnitudes" : ""));
      std::vector<double> expected(values.size());
      std::int32_t expected_iters = -1;
      project_elastic_net(values.data(), n, 0.5, radius, expected.data(), &expected_iters);
      const page_meter::Array x(values);
      const page_meter::Array proj(values.size());
      std::int32_t iters = -1;
      page_meter::start();
      project_elastic_net(x.data(), n, 0.5, radius, proj.data(), &iters, page_meter::check,
                          nullptr);
      const page_meter::Stretches seen = page_meter::stop();
      EXPECT_TRUE(test_helpers::same_bits(proj.data(), expected.data(), expected.size()));
      EXPECT_EQ(iters, expected_iters);
      EXPECT_GE(seen.questions, 2);
      EXPECT_LE(x.most_pages(), most_of_x);
      EXPECT_LE(proj.most_pages(), most_of_proj);
      EXPECT_LE(seen.most_fresh_pages, most_fresh);
    }
  }
}

}  // namespace
