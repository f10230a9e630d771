// A set of vector lanes forced on ballcast_columns for as long as the test
// or fuzzer that holds it runs.
#pragma once

#include "lanes.h"

using ballcast_columns::lanes_here;
using ballcast_columns::lanes_name;

// The projections made while one lives use `lanes`; the fastest again after.
class ForcedLanes {
 public:
  explicit ForcedLanes(ballcast_columns::Lanes lanes)
      : held_(ballcast_columns::force_lanes(lanes)) {}
  ~ForcedLanes() { ballcast_columns::unforce_lanes(); }
  ForcedLanes(const ForcedLanes&) = delete;
  ForcedLanes& operator=(const ForcedLanes&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};
