// Allocation failures in the projection and its entry point: the flag array
// is the only allocation; its failure surfaces as std::bad_alloc before proj
// is written, leaks nothing, and leaves the second output slot unwritten.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "entry_allocation.h"
#include "failing_alloc.h"
#include "mex.h"
#include "project_elastic_net.h"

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

}  // namespace
