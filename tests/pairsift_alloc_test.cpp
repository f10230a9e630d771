// Allocation failures in the selection and its entry point: each surfaces as
// std::bad_alloc, leaks nothing, leaves the picks appended before it, and
// leaves the output slot unwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

#include "entry_allocation.h"
#include "failing_alloc.h"
#include "literal_cores.h"
#include "mex.h"
#include "select_matches.h"

namespace {

// Forty candidates with distinct endpoints: every one is picked, so the
// result list grows several times.
struct Problem {
  std::vector<double> scores, pairs;
  Problem() {
    for (int i = 0; i < 40; ++i) {
      scores.push_back(1.0 - i / 64.0);
      pairs.push_back(i);
      pairs.push_back(100 + i);
    }
  }
  std::int32_t n() const { return static_cast<std::int32_t>(scores.size()); }
};

TEST(SelectMatchesAllocation, EveryFailureLeavesAPrefixAndNoLeak) {
  const Problem p;
  std::vector<std::int32_t> full;
  literal_select_matches(p.scores.data(), p.n(), p.pairs.data(), full);
  for (long successes = 0;; ++successes) {
    SCOPED_TRACE("failing after " + std::to_string(successes) + " allocations");
    std::vector<std::int32_t> selected;
    const long before = failing_alloc::live();
    const bool threw = failing_alloc::throws_when_failing_after(
        successes, [&] { select_matches(p.scores.data(), p.n(), p.pairs.data(), selected); });
    if (!threw) {
      EXPECT_EQ(selected, full);
      EXPECT_GT(successes, 4);  // the working storage, then the list more than once
      break;
    }
    EXPECT_LT(selected.size(), full.size());
    // The working storage comes before the first pick.
    if (successes < 3) EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(std::equal(selected.begin(), selected.end(), full.begin()));
    std::vector<std::int32_t>().swap(selected);
    EXPECT_EQ(failing_alloc::live(), before);
  }
}

TEST(SelectMatchesAllocation, WorkingStorageIsAtMostFiveBytesACandidateAndAMegabyte) {
  // Every candidate is picked, in batches; the list has room for them all,
  // so whatever is allocated is the selection's own working storage. The
  // largest size lets the batches grow past what a megabyte holds.
  // At 3.3e6 a sixth byte a candidate would double the largest batch.
  for (const std::int32_t n : {40, 5000, 400000, 2000000, 3300000}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> scores, pairs;
    for (std::int32_t i = 0; i < n; ++i) {
      scores.push_back(1.0 + (i % 7));
      pairs.push_back(i);
      pairs.push_back(-i - 1);
    }
    std::vector<std::int32_t> selected;
    selected.reserve(static_cast<std::size_t>(n));
    failing_alloc::reset_requests();
    select_matches(scores.data(), n, pairs.data(), selected);
    EXPECT_EQ(failing_alloc::requests(), 3);
    EXPECT_LE(failing_alloc::requested_bytes(), 5 * static_cast<std::size_t>(n) + (1u << 20));
    EXPECT_EQ(selected.size(), static_cast<std::size_t>(n));
  }
}

TEST(PairsiftEntryAllocation, NoSlotIsWrittenWhenAnAllocationFails) {
  const Problem p;
  each_allocation_failing_in_turn<1>(
      [&] {
        return std::vector<const mxArray*>{mexstub::column(p.scores),
                                           mexstub::make_double(2, p.scores.size(), p.pairs)};
      },
      [&](mxArray* const* slots, bool threw) {
        const bool filled = slots[0] != nullptr;
        if (filled) EXPECT_EQ(mexstub::doubles(slots[0]).size(), p.scores.size());
        EXPECT_EQ(filled, !threw);
      });
}

}  // namespace
