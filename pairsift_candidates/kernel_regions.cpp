// The tile kernels in AVX2 and AVX-512, each compiled inside its own target
// region. Every lane holds one pair, so a pair's steps are taken in the
// plain kernels' order: the whole-number sums come out exact whatever the
// grouping, and the reals' sums with the same roundings.
#include "kernel_regions.h"

#include "common/no_contraction.h"

#if defined(SIFTCAST_CANDIDATE_REGIONS)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace pairsift_candidates {
namespace regions {

namespace {

// Copied through memcpy since the row is a plain byte pointer: no alignment is assumed and no
// aliasing rule is broken. The four bytes are two 16-bit columns, moved as one unit so that a
// broadcast can repeat the pair in each lane.
std::uint32_t read32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t read64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double read_double(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif
namespace {

// Each 32-bit lane of a group's step holds a row's 4 bytes; split into its
// bytes 0 and 2 and its bytes 1 and 3 as 16-bit halves, each meets the
// tile row's matching halves in one multiply-add of pairs.
void bytes_avx2(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                std::size_t from, std::size_t to, double* acc) {
  // Keeps bytes 0 and 2 of each 32-bit lane and clears the others, leaving two 16-bit values of 0
  // to 255. They are never negative to the signed multiply-add below.
  const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
  // A group's step is 64 bytes, 4 for each of 16 rows, and a register holds 32, so each pass takes
  // 8 rows through the whole run of steps.
  for (int half = 0; half < 2; ++half) {
    __m256i dot[kTileRows];
    for (__m256i& v : dot) v = _mm256_setzero_si256();
    for (std::size_t s = from; s < to; ++s) {
      const __m256i b = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(group + s * 64 + static_cast<std::size_t>(half) * 32));
      const __m256i even = _mm256_and_si256(b, low_bytes);
      // The shift brings bytes 1 and 3 down to where the mask keeps them. A lane of 0xD4C3B2A1
      // gives 0x00C300A1 in even and 0x00D400B2 here.
      const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(b, 8), low_bytes);
      for (int r = 0; r < kTileRows; ++r) {
        // A tile row's step is 8 bytes, its columns in the order 0, 2, 1, 3: the first four bytes
        // match even, and the four after them match odd.
        const unsigned char* a = rows + static_cast<std::size_t>(r) * row_stride + s * 8;
        const __m256i lo = _mm256_set1_epi32(static_cast<int>(read32(a)));
        const __m256i hi = _mm256_set1_epi32(static_cast<int>(read32(a + 4)));
        // A step adds at most 4 * 255 * 255 = 260100 to a lane. Over kMostByteSteps = 8192 steps
        // that is 2130739200, still below 2147483647; a longer run could wrap the signed lane.
        dot[r] = _mm256_add_epi32(
            dot[r], _mm256_add_epi32(_mm256_madd_epi16(even, lo), _mm256_madd_epi16(odd, hi)));
      }
    }
    for (int r = 0; r < kTileRows; ++r) {
      double* out = acc + r * kGroupRows + half * 8;
      const __m256d first = _mm256_cvtepi32_pd(_mm256_castsi256_si128(dot[r]));
      const __m256d second = _mm256_cvtepi32_pd(_mm256_extracti128_si256(dot[r], 1));
      const __m256d zero = _mm256_setzero_pd();
      // A run from step 0 never reads acc, which may hold an earlier tile's values; later runs add
      // to what is there. The sums pass from run to run as doubles, so the 32-bit limit binds one
      // run and not the whole row.
      _mm256_storeu_pd(out, _mm256_add_pd(from == 0 ? zero : _mm256_loadu_pd(out), first));
      _mm256_storeu_pd(out + 4, _mm256_add_pd(from == 0 ? zero : _mm256_loadu_pd(out + 4), second));
    }
  }
}

void bits_avx2(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
               std::size_t from, std::size_t to, double* acc) {
  for (int r = 0; r < kTileRows; ++r) {
    const unsigned char* a = rows + static_cast<std::size_t>(r) * row_stride;
    // Counted afresh in whole numbers for this run, and joined to acc only once, after the last
    // step.
    std::uint64_t count[kGroupRows] = {};
    for (std::size_t s = from; s < to; ++s) {
      const std::uint64_t w = read64(a + s * 8);
      const unsigned char* b = group + s * 128;
      for (int g = 0; g < kGroupRows; ++g) {
        // The exclusive or leaves a one wherever the two words differ: 1100 against 1010 gives
        // 0110, which counts 2.
        count[g] += static_cast<std::uint64_t>(_mm_popcnt_u64(w ^ read64(b + 8 * g)));
      }
    }
    for (int g = 0; g < kGroupRows; ++g) {
      acc[r * kGroupRows + g] =
          (from == 0 ? 0.0 : acc[r * kGroupRows + g]) + static_cast<double>(count[g]);
    }
  }
}

void reals_avx2(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                std::size_t from, std::size_t to, double* acc) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    __m256d sum[kTileRows];
    for (int r = 0; r < kTileRows; ++r) {
      // The running sum itself is taken up again from acc. Summing this run from zero and adding
      // the total afterwards would group the additions differently, and the result would then
      // depend on where the steps were cut into runs.
      sum[r] =
          from == 0 ? _mm256_setzero_pd() : _mm256_loadu_pd(acc + r * kGroupRows + quarter * 4);
    }
    for (std::size_t s = from; s < to; ++s) {
      const __m256d b = _mm256_loadu_pd(reinterpret_cast<const double*>(
          group + s * 128 + static_cast<std::size_t>(quarter) * 32));
      for (int r = 0; r < kTileRows; ++r) {
        const __m256d a =
            _mm256_set1_pd(read_double(rows + static_cast<std::size_t>(r) * row_stride + s * 8));
        const __m256d diff = _mm256_sub_pd(a, b);
        // The product is rounded before the sum is. A fused multiply-add would round once and
        // could change the last bits, so the two must stay apart for the sets of lanes to agree.
        sum[r] = _mm256_add_pd(sum[r], _mm256_mul_pd(diff, diff));
      }
    }
    for (int r = 0; r < kTileRows; ++r)
      _mm256_storeu_pd(acc + r * kGroupRows + quarter * 4, sum[r]);
  }
}

void finish_avx2(double* acc, const double* row_squares, const double* group_squares,
                 const double* farthest, unsigned* masks) {
  for (int r = 0; r < kTileRows; ++r) {
    double* d = acc + r * kGroupRows;
    // One bound serves the tile row's 16 pairs. With an infinite bound, as keep_nearest gives
    // while a row holds fewer than it keeps, no distance is above it and every bit is set.
    const __m256d bound = _mm256_set1_pd(farthest[r]);
    unsigned mask = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
      __m256d v = _mm256_loadu_pd(d + quarter * 4);
      if (row_squares != nullptr) {
        // For a = (3, 4) and b = (4, 3), the squares are 25 and 25 and the dot product 24, so 25 +
        // 25 - 48 = 2, the same as 1 + 1 from the differences. Both square arrays are read here,
        // so they must be given together.
        v = _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(row_squares[r]),
                                        _mm256_loadu_pd(group_squares + quarter * 4)),
                          _mm256_mul_pd(_mm256_set1_pd(2.0), v));
        // Written back because the caller ranks by the distances in acc; the mask only tells it
        // which to look at.
        _mm256_storeu_pd(d + quarter * 4, v);
      }
      // "Not greater than, or unordered" holds for a smaller distance, a tie and a NaN, so ties
      // are left for the caller to order. Each compare yields 4 bits: lane 1 of quarter 2 becomes
      // bit 9.
      mask |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, bound, _CMP_NGT_UQ)))
              << (4 * quarter);
    }
    // The mask covers all 16 places, even in a last group with fewer rows, so the caller must
    // clear the bits past its end, as keep_nearest does with in_group.
    masks[r] = mask;
  }
}

}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Stands outside the target region, so choosing a kernel needs no AVX2. Calling the pointer it
// returns does, along with the popcnt instruction.
TileKernel avx2_kernel(Layout layout) {
  switch (layout) {
    case Layout::bytes:
      return bytes_avx2;
    case Layout::bits:
      return bits_avx2;
    case Layout::reals:
      return reals_avx2;
  }
  return reals_avx2;
}

// GCC 12's own AVX-512 headers start some conversions and extractions from
// an undefined register, which its warnings then take for ours.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__clang__)
#pragma clang attribute push(                                                        \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vnni,avx512vpopcntdq"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vnni,avx512vpopcntdq")
#endif
namespace {

// As in AVX2, with 16 rows a register and the multiply-add of pairs fused
// with its sum; the even and the odd halves sum apart, two chains a row.
void bytes_avx512(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                  std::size_t from, std::size_t to, double* acc) {
  const __m512i low_bytes = _mm512_set1_epi32(0x00ff00ff);
  // Each fused add waits for the previous result in its own register. Separate even and odd sums
  // give eight independent chains across the tile, so more of them can be in flight at once.
  __m512i even_dot[kTileRows];
  __m512i odd_dot[kTileRows];
  for (int r = 0; r < kTileRows; ++r) {
    even_dot[r] = _mm512_setzero_si512();
    odd_dot[r] = _mm512_setzero_si512();
  }
  for (std::size_t s = from; s < to; ++s) {
    // One register takes the whole 64-byte step, all 16 rows, so there is no pass by halves here.
    const __m512i b = _mm512_loadu_si512(group + s * 64);
    const __m512i even = _mm512_and_si512(b, low_bytes);
    const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(b, 8), low_bytes);
    for (int r = 0; r < kTileRows; ++r) {
      const unsigned char* a = rows + static_cast<std::size_t>(r) * row_stride + s * 8;
      // This form wraps instead of saturating. A chain gains at most 2 * 255 * 255 = 130050 a
      // step, and it is the two chains' total, joined after the loop, that has to stay within 31
      // bits.
      even_dot[r] =
          _mm512_dpwssd_epi32(even_dot[r], even, _mm512_set1_epi32(static_cast<int>(read32(a))));
      odd_dot[r] =
          _mm512_dpwssd_epi32(odd_dot[r], odd, _mm512_set1_epi32(static_cast<int>(read32(a + 4))));
    }
  }
  for (int r = 0; r < kTileRows; ++r) {
    const __m512i dot = _mm512_add_epi32(even_dot[r], odd_dot[r]);
    double* out = acc + r * kGroupRows;
    const __m512d first = _mm512_cvtepi32_pd(_mm512_castsi512_si256(dot));
    const __m512d second = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(dot, 1));
    const __m512d zero = _mm512_setzero_pd();
    _mm512_storeu_pd(out, _mm512_add_pd(from == 0 ? zero : _mm512_loadu_pd(out), first));
    _mm512_storeu_pd(out + 8, _mm512_add_pd(from == 0 ? zero : _mm512_loadu_pd(out + 8), second));
  }
}

void bits_avx512(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                 std::size_t from, std::size_t to, double* acc) {
  // A step of words is 128 bytes for the 16 rows, two registers' worth; each pass counts 8 rows
  // over the whole run.
  for (int half = 0; half < 2; ++half) {
    __m512i count[kTileRows];
    for (__m512i& v : count) v = _mm512_setzero_si512();
    for (std::size_t s = from; s < to; ++s) {
      const __m512i b = _mm512_loadu_si512(group + s * 128 + static_cast<std::size_t>(half) * 64);
      for (int r = 0; r < kTileRows; ++r) {
        const __m512i a = _mm512_set1_epi64(static_cast<long long>(
            read64(rows + static_cast<std::size_t>(r) * row_stride + s * 8)));
        count[r] = _mm512_add_epi64(count[r], _mm512_popcnt_epi64(_mm512_xor_si512(a, b)));
      }
    }
    for (int r = 0; r < kTileRows; ++r) {
      double* out = acc + r * kGroupRows + half * 8;
      const __m512d before = from == 0 ? _mm512_setzero_pd() : _mm512_loadu_pd(out);
      // The 64-bit counts convert exactly as long as they stay below 2 to the 53rd, far above the
      // bits of any row that fits in memory.
      _mm512_storeu_pd(out, _mm512_add_pd(before, _mm512_cvtepi64_pd(count[r])));
    }
  }
}

void reals_avx512(const unsigned char* rows, std::size_t row_stride, const unsigned char* group,
                  std::size_t from, std::size_t to, double* acc) {
  for (int half = 0; half < 2; ++half) {
    __m512d sum[kTileRows];
    for (int r = 0; r < kTileRows; ++r) {
      // Resumes the same running sum, as in reals_avx2, so that cutting the steps into runs leaves
      // the order of additions unchanged.
      sum[r] = from == 0 ? _mm512_setzero_pd() : _mm512_loadu_pd(acc + r * kGroupRows + half * 8);
    }
    for (std::size_t s = from; s < to; ++s) {
      const __m512d b = _mm512_loadu_pd(group + s * 128 + static_cast<std::size_t>(half) * 64);
      for (int r = 0; r < kTileRows; ++r) {
        const __m512d a =
            _mm512_set1_pd(read_double(rows + static_cast<std::size_t>(r) * row_stride + s * 8));
        const __m512d diff = _mm512_sub_pd(a, b);
        // AVX-512F has fused multiply-add of its own, so keeping these two roundings separate
        // matters here most of all.
        sum[r] = _mm512_add_pd(sum[r], _mm512_mul_pd(diff, diff));
      }
    }
    for (int r = 0; r < kTileRows; ++r) _mm512_storeu_pd(acc + r * kGroupRows + half * 8, sum[r]);
  }
}

void finish_avx512(double* acc, const double* row_squares, const double* group_squares,
                   const double* farthest, unsigned* masks) {
  for (int r = 0; r < kTileRows; ++r) {
    double* d = acc + r * kGroupRows;
    const __m512d bound = _mm512_set1_pd(farthest[r]);
    unsigned mask = 0;
    for (int half = 0; half < 2; ++half) {
      __m512d v = _mm512_loadu_pd(d + half * 8);
      if (row_squares != nullptr) {
        v = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(row_squares[r]),
                                        _mm512_loadu_pd(group_squares + half * 8)),
                          _mm512_mul_pd(_mm512_set1_pd(2.0), v));
        _mm512_storeu_pd(d + half * 8, v);
      }
      // The compare gives its 8 bits directly, with no movemask: lane 3 of the second half becomes
      // bit 11.
      mask |= static_cast<unsigned>(_mm512_cmp_pd_mask(v, bound, _CMP_NGT_UQ)) << (8 * half);
    }
    masks[r] = mask;
  }
}

}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TileFinish avx2_finish() { return finish_avx2; }
TileFinish avx512_finish() { return finish_avx512; }

// Like avx2_kernel, it only hands out an address, so it can be called before the processor is
// known to have these instructions; the kernel itself cannot.
TileKernel avx512_kernel(Layout layout) {
  switch (layout) {
    case Layout::bytes:
      return bytes_avx512;
    case Layout::bits:
      return bits_avx512;
    case Layout::reals:
      return reals_avx512;
  }
  // Reached only by a value that is none of the enumerators, so that every path returns a kernel.
  return reals_avx512;
}

}  // namespace regions
}  // namespace pairsift_candidates

#endif
