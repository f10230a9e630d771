// The allocation loop that each entry point's tests share: a call with the
// allocation after 0, 1, 2, ... successful ones failing, until a call meets
// no failure, each leaking nothing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_alloc.h"
#include "mex.h"

// `inputs()` makes one call's inputs afresh (everything is released after
// each call); `check(slots, threw)` looks at the kSlots output slots while
// they still hold what the call left in them.
template <std::size_t kSlots, class Inputs, class Check>
void each_allocation_failing_in_turn(Inputs&& inputs, Check&& check) {
  for (long successes = 0; successes <= 1000; ++successes) {
    SCOPED_TRACE("failing after " + std::to_string(successes) + " allocations");
    mexstub::release_all();
    const long baseline = failing_alloc::live();
    bool met = false;
    {
      std::vector<const mxArray*> in = inputs();
      mxArray* slots[kSlots] = {};
      const bool threw = failing_alloc::throws_when_failing_after(successes, [&] {
        mexFunction(static_cast<int>(kSlots), slots, static_cast<int>(in.size()), in.data());
      });
      // A failure met inside the call without leaving it (a thread that
      // could not start) asks for another round too.
      met = threw || failing_alloc::failed();
      check(slots, threw);
    }
    mexstub::release_all();
    EXPECT_EQ(failing_alloc::live(), baseline);
    if (!met) return;
  }
  ADD_FAILURE() << "no end to the allocations";
}
