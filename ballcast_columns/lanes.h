// Several columns projected at once, one in each lane of a vector register.
//
// Every lane forms its column's sums, multipliers and quotients with the
// operations of project_elastic_net in the same order, so each column comes
// out with the bits and pass count that project_elastic_net gives it. The
// lanes run their passes side by side, a lane that has finished (or was
// inside the ball) sitting out the rest; a column that needs the mended
// multiplier, or is on the ball's edge with an infinite size, is left to
// the caller to project on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ballcast_columns {

// The sets of lanes, by register: one column at a time, or 2, 4 or 8.
enum class Lanes { per_column, sse2, avx2, avx512 };

// The columns each set takes at once.
int lane_width(Lanes lanes);

// Whether this build has the set and this processor runs it.
bool lanes_run_here(Lanes lanes);

// Every set that runs here, one column at a time first; and a set's name.
std::vector<Lanes> lanes_here();
std::string lanes_name(Lanes lanes);

// Columns up to this many rows take the lanes; longer ones, whose working
// storage would no longer stay in the cache, go one at a time.
constexpr std::int32_t kLaneRowsMost = 4096;

// The set that projections of rows-row columns use: the fastest that runs
// here for columns of that length, unless a test has forced one (which then
// takes every column up to kLaneRowsMost rows).
Lanes lanes_for(std::int32_t rows);

// For tests and fuzzers, which compare every set on the same input: makes
// lanes_for() give `lanes` from now on, if it runs here (else changes
// nothing and returns false). Not for use while a projection runs.
bool force_lanes(Lanes lanes);
// Back to the fastest.
void unforce_lanes();

// One group of lane_width(lanes) columns, column c from x + c * rows.
// The columns' radii: one for every column, or one each.
struct Radii {
  const double* values;
  bool per_column;

  double of(std::int64_t j) const { return values[per_column ? j : 0]; }
  // The radii of the columns from j on.
  Radii from(std::int64_t j) const { return Radii{values + (per_column ? j : 0), per_column}; }
};

struct LaneGroup {
  const double* x;
  // Whether the next group's columns follow these in x and proj, to be
  // fetched into the cache ahead.
  bool next_follows;
  std::int32_t rows;
  double alpha;
  Radii radius;  // column c's radius.of(c)
  double* proj;
  std::int32_t* iters;
};

// The doubles of working storage a group of rows-row columns needs.
std::size_t lane_work_doubles(Lanes lanes, std::int32_t rows);

// Projects the group's columns with `work` (lane_work_doubles of room) and
// returns the lanes, one bit each, whose columns the caller must project on
// their own; their proj and iters hold nothing of use.
unsigned project_lane_group(Lanes lanes, const LaneGroup& group, double* work);

}  // namespace ballcast_columns
