// A set of vector lanes forced on ballcast_columns for as long as the test
// or fuzzer that holds it runs.
#pragma once

#include "forced_set.h"
#include "lanes.h"

using ballcast_columns::lanes_here;
using ballcast_columns::lanes_name;

// The projections made while one lives use `lanes`; the fastest again after.
using ForcedLanes = ForcedSetting<ballcast_columns::Lanes, ballcast_columns::force_lanes,
                                  ballcast_columns::unforce_lanes>;
