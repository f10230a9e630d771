// The plain kernels, which every processor runs and which the vector sets
// match bit for bit, and the choice of set.
#include "distance_kernels.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "common/no_contraction.h"
#include "kernel_regions.h"

#if !defined(__GNUC__)
#include <bitset>
#endif

namespace pairsift_candidates {

namespace {

// Copies the value out with memcpy, since the packed storage is plain bytes and a cast pointer
// would break the aliasing and alignment rules.
template <class T>
T read(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

unsigned bit_count(std::uint64_t v) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_popcountll(v));
#else
  return static_cast<unsigned>(std::bitset<64>(v).count());
#endif
}

// Leaves dot products in acc, not distances; finish_plain turns them into distances with the rows'
// sums of squares. A range must stay within 32768 columns (8192 steps): 255 * 255 * 32768 =
// 2130739200 still fits the 32-bit sum, and twice that would overflow.
void bytes_plain(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                 std::size_t from, std::size_t to, double* acc) {
  for (int r = 0; r < kTileRows; ++r) {
    const unsigned char* a = rows + static_cast<std::size_t>(r) * row_stride;
    std::int32_t dot[kGroupRows] = {};
    for (std::size_t s = from; s < to; ++s) {
      // A tile row keeps each step's columns in the order 0, 2, 1, 3, as put_entry stores them, so
      // column 2 sits at offset 2 and column 1 at offset 4. The group's bytes are in plain order.
      const std::int32_t a0 = read<std::uint16_t>(a + s * 8);
      const std::int32_t a2 = read<std::uint16_t>(a + s * 8 + 2);
      const std::int32_t a1 = read<std::uint16_t>(a + s * 8 + 4);
      const std::int32_t a3 = read<std::uint16_t>(a + s * 8 + 6);
      const unsigned char* b = group + s * 64;
      for (int g = 0; g < kGroupRows; ++g) {
        dot[g] += a0 * b[4 * g] + a1 * b[4 * g + 1] + a2 * b[4 * g + 2] + a3 * b[4 * g + 3];
      }
    }
    for (int g = 0; g < kGroupRows; ++g) {
      // A range starting at step 0 ignores what acc held, so acc needs no clearing, but that range
      // has to run first.
      acc[r * kGroupRows + g] = (from == 0 ? 0.0 : acc[r * kGroupRows + g]) + dot[g];
    }
  }
}

// The XOR leaves a one for each differing bit, so the count is already the Hamming distance: 1100
// against 1010 gives 0110, which adds 2. Padding columns are zero on both sides and add nothing.
void bits_plain(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                std::size_t from, std::size_t to, double* acc) {
  for (int r = 0; r < kTileRows; ++r) {
    const unsigned char* a = rows + static_cast<std::size_t>(r) * row_stride;
    std::uint64_t count[kGroupRows] = {};
    for (std::size_t s = from; s < to; ++s) {
      const std::uint64_t w = read<std::uint64_t>(a + s * 8);
      const unsigned char* b = group + s * 128;
      for (int g = 0; g < kGroupRows; ++g)
        count[g] += bit_count(w ^ read<std::uint64_t>(b + 8 * g));
    }
    for (int g = 0; g < kGroupRows; ++g) {
      acc[r * kGroupRows + g] =
          (from == 0 ? 0.0 : acc[r * kGroupRows + g]) + static_cast<double>(count[g]);
    }
  }
}

void reals_plain(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                 std::size_t from, std::size_t to, double* acc) {
  for (int r = 0; r < kTileRows; ++r) {
    const unsigned char* a = rows + static_cast<std::size_t>(r) * row_stride;
    double sum[kGroupRows];
    // The running sum resumes from acc instead of being added as a subtotal, so the additions
    // round in the same order however the columns are split into ranges.
    for (int g = 0; g < kGroupRows; ++g) sum[g] = from == 0 ? 0.0 : acc[r * kGroupRows + g];
    for (std::size_t s = from; s < to; ++s) {
      const double v = read<double>(a + s * 8);
      const unsigned char* b = group + s * 128;
      for (int g = 0; g < kGroupRows; ++g) {
        const double diff = v - read<double>(b + 8 * g);
        // The product and the sum are rounded separately; a fused multiply-add would change the
        // last bits and the vector sets would no longer match.
        sum[g] = sum[g] + diff * diff;
      }
    }
    for (int g = 0; g < kGroupRows; ++g) acc[r * kGroupRows + g] = sum[g];
  }
}

// With row_squares given, acc holds dot products and becomes squared distances in place, so a tile
// may be finished only once: rows (3,4) and (1,2) give 25 + 5 - 2 * 11 = 8. With null, acc already
// holds distances and group_squares is not read.
void finish_plain(double* acc, const double* row_squares, const double* group_squares,
                  const double* farthest, unsigned* masks) {
  for (int r = 0; r < kTileRows; ++r) {
    double* d = acc + r * kGroupRows;
    if (row_squares != nullptr) {
      for (int g = 0; g < kGroupRows; ++g) d[g] = (row_squares[r] + group_squares[g]) - 2.0 * d[g];
    }
    unsigned mask = 0;
    // The negated test keeps ties, which nearer() may still settle by the lower row, and NaN.
    // Distances 5, 9, 7 against a farthest of 7 set bits 0 and 2.
    for (int g = 0; g < kGroupRows; ++g) mask |= static_cast<unsigned>(!(d[g] > farthest[r])) << g;
    masks[r] = mask;
  }
}

bool processor_has(Lanes lanes) {
  switch (lanes) {
    case Lanes::plain:
      return true;
    case Lanes::avx2:
#if defined(SIFTCAST_CANDIDATE_REGIONS)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    // All five features are required together; a processor with only some of them falls back to a
    // lesser set.
    case Lanes::avx512:
#if defined(SIFTCAST_CANDIDATE_REGIONS)
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vnni") &&
             __builtin_cpu_supports("avx512vpopcntdq");
#else
      return false;
#endif
  }
  return false;
}

// The processor is queried once, on the first call; the static's initialisation is safe when
// threads arrive together.
Lanes fastest() {
  static const Lanes best = processor_has(Lanes::avx512) ? Lanes::avx512
                            : processor_has(Lanes::avx2) ? Lanes::avx2
                                                         : Lanes::plain;
  return best;
}

// Negative means no set is forced; otherwise it is the Lanes value as an int.
std::atomic<int> forced{-1};

}  // namespace

bool lanes_run_here(Lanes lanes) { return processor_has(lanes); }

std::vector<Lanes> lanes_here() {
  std::vector<Lanes> here;
  for (Lanes lanes : {Lanes::plain, Lanes::avx2, Lanes::avx512}) {
    if (processor_has(lanes)) here.push_back(lanes);
  }
  return here;
}

std::string lanes_name(Lanes lanes) {
  static const char* const names[] = {"plain", "AVX2", "AVX-512"};
  return names[static_cast<int>(lanes)];
}

Lanes lanes_in_use() {
  const int f = forced.load(std::memory_order_relaxed);
  return f < 0 ? fastest() : static_cast<Lanes>(f);
}

// A refused set leaves the earlier choice in place.
bool force_lanes(Lanes lanes) {
  if (!lanes_run_here(lanes)) return false;
  forced.store(static_cast<int>(lanes), std::memory_order_relaxed);
  return true;
}

void unforce_lanes() { forced.store(-1, std::memory_order_relaxed); }

// Whether the processor can run `lanes` is not checked here, so callers pass a set that
// lanes_run_here accepts.
TileKernel tile_kernel(Lanes lanes, Layout layout) {
#if defined(SIFTCAST_CANDIDATE_REGIONS)
  if (lanes == Lanes::avx2) return regions::avx2_kernel(layout);
  if (lanes == Lanes::avx512) return regions::avx512_kernel(layout);
#else
  (void)lanes;
#endif
  switch (layout) {
    case Layout::bytes:
      return bytes_plain;
    case Layout::bits:
      return bits_plain;
    case Layout::reals:
      return reals_plain;
  }
  return reals_plain;
}

TileFinish tile_finish(Lanes lanes) {
#if defined(SIFTCAST_CANDIDATE_REGIONS)
  if (lanes == Lanes::avx2) return regions::avx2_finish();
  if (lanes == Lanes::avx512) return regions::avx512_finish();
#else
  (void)lanes;
#endif
  return finish_plain;
}

std::size_t columns_per_step(Layout layout) {
  return layout == Layout::bytes ? 4 : layout == Layout::bits ? 8 : 1;
}

// Every layout fills 8 bytes a step: 4 columns of 2 bytes, 8 of 1, or 1 of 8.
std::size_t row_step_bytes(Layout) { return 8; }

std::size_t group_step_bytes(Layout layout) { return layout == Layout::bytes ? 64 : 128; }

}  // namespace pairsift_candidates
