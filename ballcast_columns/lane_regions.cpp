// The projection of a group of columns in each set of vector lanes: the
// kernel lane_group.inc compiled once in each set's target region, with
// that set's operations, and the call that runs a group in a given set.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/no_contraction.h"
#include "lane_units.h"
#include "lanes.h"

#if defined(SIFTCAST_LANES_WIDE)
#include <immintrin.h>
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
