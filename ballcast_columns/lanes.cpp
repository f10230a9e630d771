// The choice of vector lanes: which sets run on this processor, the fastest
// for a length of column, and the set a test forces.
#include "lanes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lane_units.h"

namespace ballcast_columns {

namespace {

// Rows up to which SSE2's lanes pay.
constexpr std::int32_t kSse2RowsMost = 64;

// What the processor runs.
bool processor_has(Lanes lanes) {
  switch (lanes) {
    case Lanes::per_column:
      return true;
    case Lanes::sse2:
#if defined(SIFTCAST_LANES_SSE2)
      return true;
#else
      return false;
#endif
    case Lanes::avx2:
#if defined(SIFTCAST_LANES_WIDE)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case Lanes::avx512:
#if defined(SIFTCAST_LANES_WIDE)
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
      return false;
#endif
  }
  return false;
}

// The widest set that runs here, of those that pay for columns of `rows`:
// SSE2's two lanes gain on short columns only, where the one-column
// routine's fixed cost a pass weighs most (they are slower from about a
// hundred rows on, sweeping every row in every pass where the one-column
// routine sweeps only the entries still active).
Lanes fastest(std::int32_t rows) {
  if (rows > kLaneRowsMost) return Lanes::per_column;
  static const bool avx512 = processor_has(Lanes::avx512);
  static const bool avx2 = processor_has(Lanes::avx2);
  if (avx512) return Lanes::avx512;
  if (avx2) return Lanes::avx2;
  if (processor_has(Lanes::sse2) && rows <= kSse2RowsMost) return Lanes::sse2;
  return Lanes::per_column;
}

// The forced set, or -1 for the fastest.
std::atomic<int> forced{-1};

}  // namespace

int lane_width(Lanes lanes) {
  switch (lanes) {
    case Lanes::per_column:
      return 1;
    case Lanes::sse2:
      return 2;
    case Lanes::avx2:
      return 4;
    case Lanes::avx512:
      return 8;
  }
  return 1;
}

bool lanes_run_here(Lanes lanes) { return processor_has(lanes); }

std::vector<Lanes> lanes_here() {
  std::vector<Lanes> here;
  for (Lanes lanes : {Lanes::per_column, Lanes::sse2, Lanes::avx2, Lanes::avx512}) {
    if (processor_has(lanes)) here.push_back(lanes);
  }
  return here;
}

std::string lanes_name(Lanes lanes) {
  static const char* const names[] = {"per_column", "SSE2", "AVX2", "AVX-512"};
  return names[static_cast<int>(lanes)];
}

Lanes lanes_for(std::int32_t rows) {
  const int f = forced.load(std::memory_order_relaxed);
  if (f < 0 || rows > kLaneRowsMost) return fastest(rows);
  return static_cast<Lanes>(f);
}

bool force_lanes(Lanes lanes) {
  if (!lanes_run_here(lanes)) return false;
  forced.store(static_cast<int>(lanes), std::memory_order_relaxed);
  return true;
}

void unforce_lanes() { forced.store(-1, std::memory_order_relaxed); }

std::size_t lane_work_doubles(Lanes lanes, std::int32_t rows) {
  // The values, and as many doubles again for the masks (more than the
  // byte a row that 8 lanes keep).
  return 2 * static_cast<std::size_t>(lane_width(lanes)) * static_cast<std::size_t>(rows);
}

}  // namespace ballcast_columns
