// The sets of vector lanes that ballcast_columns may project with, for
// tests and fuzzers that run each on the same input.
#pragma once

#include <string>
#include <vector>

#include "lanes.h"

// Every set this build has and this processor runs, one column at a time
// first.
inline std::vector<ballcast_columns::Lanes> lanes_here() {
  using ballcast_columns::Lanes;
  std::vector<Lanes> here;
  for (Lanes lanes : {Lanes::per_column, Lanes::sse2, Lanes::avx2, Lanes::avx512}) {
    if (ballcast_columns::lanes_run_here(lanes)) here.push_back(lanes);
  }
  return here;
}

inline std::string lanes_name(ballcast_columns::Lanes lanes) {
  static const char* const names[] = {"per_column", "SSE2", "AVX2", "AVX-512"};
  return names[static_cast<int>(lanes)];
}

// The projections made while one lives use `lanes`; the fastest again after.
class ForcedLanes {
 public:
  explicit ForcedLanes(ballcast_columns::Lanes lanes) : held_(ballcast_columns::force_lanes(lanes)) {}
  ~ForcedLanes() { ballcast_columns::unforce_lanes(); }
  ForcedLanes(const ForcedLanes&) = delete;
  ForcedLanes& operator=(const ForcedLanes&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};
