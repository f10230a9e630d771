#include "lanes.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/no_contraction.h"
#include "common/sse2.h"

// SSE2's two lanes wherever the target has it (every x86-64). The wider
// units are compiled only inside their own target regions below, with GCC
// or clang, and chosen at run time: the rest of the build, and every
// helper it shares, stays on the target's baseline.
#if defined(SIFTCAST_SSE2)
#define SIFTCAST_LANES_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SIFTCAST_LANES_WIDE 1
#include <immintrin.h>
#endif
#endif

namespace ballcast_columns {

#if defined(SIFTCAST_LANES_SSE2)
namespace sse2 {
// Local to this region: nothing compiled for its unit is seen outside it.
namespace {

struct Ops {
  static constexpr int kLanes = 2;
  using V = __m128d;
  using M = __m128d;  // all ones in a lane that is set
  static V set1(double v) { return _mm_set1_pd(v); }
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V div(V a, V b) { return _mm_div_pd(a, b); }
  static V sqrt(V a) { return _mm_sqrt_pd(a); }
  static V neg(V a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
  static V abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static M lt(V a, V b) { return _mm_cmplt_pd(a, b); }
  static M ge(V a, V b) { return _mm_cmpge_pd(a, b); }
  static M eq(V a, V b) { return _mm_cmpeq_pd(a, b); }
  static M neq(V a, V b) { return _mm_cmpneq_pd(a, b); }
  static M unordered(V a, V b) { return _mm_cmpunord_pd(a, b); }
  static M all() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
  static M mand(M a, M b) { return _mm_and_pd(a, b); }
  static M mor(M a, M b) { return _mm_or_pd(a, b); }
  static M mandnot(M a, M b) { return _mm_andnot_pd(a, b); }  // b and not a
  static M mnot(M a) { return _mm_xor_pd(a, all()); }
  static M lt_within(M m, V a, V b) { return _mm_and_pd(m, _mm_cmplt_pd(a, b)); }
  static V select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
  static V keep(M m, V v) { return _mm_and_pd(m, v); }
  static V masked_add(V acc, M m, V t) { return _mm_add_pd(acc, _mm_and_pd(m, t)); }
  static bool any(M m) { return _mm_movemask_pd(m) != 0; }
  static unsigned bits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
  static M load_mask(const double* masks, std::size_t i) { return _mm_loadu_pd(masks + i * 2); }
  static void store_mask(double* masks, std::size_t i, M m) { _mm_storeu_pd(masks + i * 2, m); }
};

#define SIFTCAST_LANE_REGION sse2
#include "lane_group.inc"
#undef SIFTCAST_LANE_REGION

}  // namespace
}  // namespace sse2
#endif

#if defined(SIFTCAST_LANES_WIDE)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
// Local to this region: nothing compiled for its unit is seen outside it.
namespace {

struct Ops {
  static constexpr int kLanes = 4;
  using V = __m256d;
  using M = __m256d;  // all ones in a lane that is set
  static V set1(double v) { return _mm256_set1_pd(v); }
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  static V sqrt(V a) { return _mm256_sqrt_pd(a); }
  static V neg(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
  static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static M eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static M neq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
  static M unordered(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static M all() { return _mm256_castsi256_pd(_mm256_set1_epi32(-1)); }
  static M mand(M a, M b) { return _mm256_and_pd(a, b); }
  static M mor(M a, M b) { return _mm256_or_pd(a, b); }
  static M mandnot(M a, M b) { return _mm256_andnot_pd(a, b); }  // b and not a
  static M mnot(M a) { return _mm256_xor_pd(a, all()); }
  static M lt_within(M m, V a, V b) { return _mm256_and_pd(m, _mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
  static V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
  static V keep(M m, V v) { return _mm256_and_pd(m, v); }
  static V masked_add(V acc, M m, V t) { return _mm256_add_pd(acc, _mm256_and_pd(m, t)); }
  static bool any(M m) { return _mm256_movemask_pd(m) != 0; }
  static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static M load_mask(const double* masks, std::size_t i) { return _mm256_loadu_pd(masks + i * 4); }
  static void store_mask(double* masks, std::size_t i, M m) { _mm256_storeu_pd(masks + i * 4, m); }
};

#define SIFTCAST_LANE_REGION avx2
#include "lane_group.inc"
#undef SIFTCAST_LANE_REGION

}  // namespace
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif
namespace avx512 {
// Local to this region: nothing compiled for its unit is seen outside it.
namespace {

struct Ops {
  static constexpr int kLanes = 8;
  using V = __m512d;
  using M = __mmask8;  // a bit a lane
  static V set1(double v) { return _mm512_set1_pd(v); }
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V div(V a, V b) { return _mm512_div_pd(a, b); }
  // (The masked form, which GCC 12 does not take for uninitialised.)
  static V sqrt(V a) { return _mm512_maskz_sqrt_pd(0xff, a); }
  static V neg(V a) {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
  }
  static V abs(V a) { return _mm512_abs_pd(a); }
  static M lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static M ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static M eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static M neq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
  static M unordered(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
  static M all() { return 0xff; }
  static M mand(M a, M b) { return _kand_mask8(a, b); }
  static M mor(M a, M b) { return _kor_mask8(a, b); }
  static M mandnot(M a, M b) { return _kandn_mask8(a, b); }  // b and not a
  static M mnot(M a) { return _knot_mask8(a); }
  static M lt_within(M m, V a, V b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_LT_OQ); }
  static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
  static V keep(M m, V v) { return _mm512_maskz_mov_pd(m, v); }
  // acc + t where m is set, acc elsewhere: the same as adding +0.0 there,
  // since the sums never hold -0.0.
  static V masked_add(V acc, M m, V t) { return _mm512_mask_add_pd(acc, m, acc, t); }
  static bool any(M m) { return !_kortestz_mask8_u8(m, m); }
  static unsigned bits(M m) { return m; }
  static M load_mask(const double* masks, std::size_t i) {
    return reinterpret_cast<const __mmask8*>(masks)[i];
  }
  static void store_mask(double* masks, std::size_t i, M m) {
    reinterpret_cast<__mmask8*>(masks)[i] = m;
  }
};

#define SIFTCAST_LANE_REGION avx512
#include "lane_group.inc"
#undef SIFTCAST_LANE_REGION

}  // namespace
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif  // SIFTCAST_LANES_WIDE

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

unsigned project_lane_group(Lanes lanes, const LaneGroup& group, double* work) {
  switch (lanes) {
#if defined(SIFTCAST_LANES_SSE2)
    case Lanes::sse2:
      return sse2::project_group(group, work);
#endif
#if defined(SIFTCAST_LANES_WIDE)
    case Lanes::avx2:
      return avx2::project_group(group, work);
    case Lanes::avx512:
      return avx512::project_group(group, work);
#endif
    default:
      break;
  }
  (void)group;
  (void)work;
  return (1u << lane_width(lanes)) - 1;  // none here: every column alone
}

}  // namespace ballcast_columns
