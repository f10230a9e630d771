#include "project_elastic_net.h"

// No fused multiply-add, whatever the build's flags: clang and MSVC take it
// from the source as well (GCC only from -ffp-contract=off).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

// Vector instructions where the target has SSE2 (every x86-64); elsewhere,
// or with SIFTCAST_PORTABLE defined, the plain loops give the same bits.
#if defined(__SSE2__) && !defined(SIFTCAST_PORTABLE)
#define SIFTCAST_SSE2 1
#include <emmintrin.h>
#endif

namespace {

// An entry's contribution to the size.
inline double term(double v, double alpha, double one_minus_alpha) {
  return ((v * alpha) * v) + (v * one_minus_alpha);
}

// The coefficient m for k active entries.
inline double coefficient(std::int32_t k, double q, double p) {
  return ((static_cast<double>(k) * 0.5) * q) + p;
}

// v where mask is all ones, +0.0 where it is zero.
inline double masked(double v, std::uint64_t mask) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= mask;
  std::memcpy(&v, &bits, sizeof bits);
  return v;
}

// One sweep of a pass: every active entry gets its w, an active entry whose
// w is below zero leaves the active set, and the size over the entries that
// stay active is summed, in ascending order in a fresh accumulator: the size
// that the next pass needs. Removed entries get +0.0; only the last pass's
// writes survive, and it removes nothing, so that is where they must be 0.
//
// Masks of all ones or all zeros stand in for branches, which could not
// predict which entries leave. Adding a masked +0.0 for an entry that is not
// active is exact, since an accumulator that starts at +0.0 never becomes -0.0.
struct Sweep {
  std::int32_t removed = 0;
  double size = 0.0;
};

Sweep sweep(const double* x, std::size_t count, double shift, double scale, double alpha,
            double one_minus_alpha, std::int32_t* active, double* proj) {
  Sweep result;
  std::size_t i = 0;
#if defined(SIFTCAST_SSE2)
  // Two entries a step; only the additions to the size stay one at a time.
  const __m128d shift2 = _mm_set1_pd(shift);
  const __m128d scale2 = _mm_set1_pd(scale);
  const __m128d alpha2 = _mm_set1_pd(alpha);
  const __m128d one_minus_alpha2 = _mm_set1_pd(one_minus_alpha);
  const __m128d zero = _mm_setzero_pd();
  for (; i + 2 <= count; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const __m128d w = _mm_div_pd(_mm_sub_pd(v, shift2), scale2);
    const __m128d t =
        _mm_add_pd(_mm_mul_pd(_mm_mul_pd(v, alpha2), v), _mm_mul_pd(v, one_minus_alpha2));
    // The two flags (0 or 1) widened to 64-bit masks.
    const __m128i flags = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(active + i));
    const __m128d was =
        _mm_castsi128_pd(_mm_sub_epi32(_mm_setzero_si128(), _mm_unpacklo_epi32(flags, flags)));
    const __m128d negative = _mm_cmplt_pd(w, zero);
    const __m128d stays = _mm_andnot_pd(negative, was);
    _mm_storeu_pd(proj + i, _mm_and_pd(w, was));
    const __m128i kept = _mm_and_si128(_mm_castpd_si128(stays), _mm_set1_epi32(1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(active + i),
                     _mm_shuffle_epi32(kept, _MM_SHUFFLE(3, 1, 2, 0)));
    const int leaving = _mm_movemask_pd(_mm_and_pd(was, negative));
    result.removed += (leaving & 1) + (leaving >> 1);
    const __m128d kept_terms = _mm_and_pd(t, stays);
    result.size += _mm_cvtsd_f64(kept_terms);
    result.size += _mm_cvtsd_f64(_mm_unpackhi_pd(kept_terms, kept_terms));
  }
#endif
  for (; i < count; ++i) {
    const double v = x[i];
    const double w = (v - shift) / scale;
    const double t = term(v, alpha, one_minus_alpha);
    const std::uint64_t was = std::uint64_t{0} - static_cast<std::uint64_t>(active[i]);
    const std::uint64_t negative = std::uint64_t{0} - static_cast<std::uint64_t>(0.0 > w);
    const std::uint64_t stays = was & ~negative;
    proj[i] = masked(w, was);
    active[i] = static_cast<std::int32_t>(stays & 1);
    result.removed += static_cast<std::int32_t>(was & negative & 1);
    result.size += masked(t, stays);
  }
  return result;
}

// How one pass turns an entry of x into its w: (x * inv_sigma - shift) /
// scale. inv_sigma is 1 except where the entries are too large for their
// squares, and for the size, to be formed as they are.
struct Pass {
  double shift;
  double scale;
  double inv_sigma;
};

// The same sweep for a pass whose entries are scaled by inv_sigma, a power
// of two; only passes whose sizes overflow come here, so it is plain.
Sweep scaled_sweep(const double* x, std::size_t count, const Pass& pass, double alpha,
                   double one_minus_alpha, std::int32_t* active, double* proj) {
  Sweep result;
  for (std::size_t i = 0; i < count; ++i) {
    if (active[i] == 0) {
      proj[i] = 0.0;
      continue;
    }
    const double w = (x[i] * pass.inv_sigma - pass.shift) / pass.scale;
    proj[i] = w;
    if (0.0 > w) {
      active[i] = 0;
      ++result.removed;
    } else {
      result.size += term(x[i], alpha, one_minus_alpha);
    }
  }
  return result;
}

// Whether the closed form's multiplier, (m - h) / -(m alpha), and its
// scale, mu alpha + 1, are sound for this pass. They are not where mu comes
// out NaN or infinite from finite m and d (a subnormal alpha makes m alpha
// underflow: to 0, for an infinite product in disc or a 0 / 0, or to a
// divisor that overflows mu), where disc overflowed (h is then infinite),
// where h agrees with m in so many bits that m - h keeps fewer than 16 of
// them (that difference is 2 alpha m d / (h + m), and m much above alpha d
// cancels it away), nor, in a pass whose active entries have a size below
// the radius (d < 0), where g = m + 2 alpha d is below m / 2^16: disc = m g
// then cancels about log2(m / g) bits, and so does mu alpha + 1, which is
// (g + h) / (m + h); rounding can even take disc below zero there, where
// g, a sum of squares, cannot be. Otherwise a d of 0 gives mu = -0
// exactly. NaN input gives the closed form's NaN, which then stands.
bool closed_form_holds(double m, double d, double h, double mu, double alpha) {
  if (m != m || d != d) return true;
  if (!(std::fabs(mu) < std::numeric_limits<double>::infinity())) return false;
  if (d == 0.0) return true;
  if (!(h < std::numeric_limits<double>::infinity() && std::fabs(m - h) >= m * 0x1p-16)) {
    return false;
  }
  return !(d < 0.0 && m + (alpha * 2.0) * d < m * 0x1p-16);
}

}  // namespace

void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters) {
  *iters = 0;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  const double one_minus_alpha = 1.0 - alpha;
  const double q = one_minus_alpha * one_minus_alpha;
  const double p = (radius * 2.0) * alpha;
  double m = coefficient(n > 0 ? n : 0, q, p);

  double size = 0.0;
  for (std::size_t i = 0; i < count; ++i) size += term(x[i], alpha, one_minus_alpha);

  // Inside the ball: x itself. NaN fails the comparison and is projected.
  // Finite entries whose size overflowed are still inside an infinite radius.
  const auto all_finite = [&] {
    return std::all_of(x, x + count, [](double v) { return std::isfinite(v); });
  };
  if (radius > size || (radius == size && std::isinf(size) && all_finite())) {
    if (count > 0) std::memcpy(proj, x, count * sizeof(double));
    return;
  }

  std::vector<std::int32_t> active;

  // Whether entry i is active: every entry while `active` is empty.
  const auto is_active = [&](std::size_t i) { return active.empty() || active[i] != 0; };

  // The multiplier's sound form for k active entries whose size is `t`
  // and whose d is `d`, with x and the radius over sigma = 2^e (e = 0: as
  // they are, with the size `t`).
  struct Solved {
    Pass pass;
    double nu;  // mu / sigma
  };
  const auto solve = [&](std::int32_t k, double t, double d, int e) {
    const double sigma = std::ldexp(1.0, e);
    const double inv_sigma = std::ldexp(1.0, -e);
    if (e != 0) {
      t = 0.0;
      for (std::size_t i = 0; i < count; ++i) {
        if (!is_active(i)) continue;
        const double y = x[i] * inv_sigma;
        t += ((y * alpha) * y) + ((y * inv_sigma) * one_minus_alpha);
      }
    }
    // d, m, sqrt(m), m / sigma and g over sigma^2, without forming a product
    // that overflows; all as they are when sigma is 1.
    const double scaled_d = t - (radius * inv_sigma) * inv_sigma;
    const double base = (static_cast<double>(k) * 0.5) * q;
    const double whole_m = base + (radius * alpha) * 2.0;
    const double m2 =
        (base * inv_sigma) * inv_sigma + (((radius * inv_sigma) * inv_sigma) * alpha) * 2.0;
    const bool finite_m = whole_m < std::numeric_limits<double>::infinity();
    const double m1 = finite_m ? whole_m * inv_sigma : m2 * sigma;
    const double root_m = finite_m ? std::sqrt(whole_m) : std::sqrt(m2) * sigma;
    // (1/2) sum (2 alpha x + 1 - alpha)^2 over the active entries, over
    // sigma^2 (`twice`) or over sigma.
    const auto squares = [&](bool twice) {
      double acc = 0.0;
      for (std::size_t i = 0; i < count; ++i) {
        if (!is_active(i)) continue;
        const double u = (alpha * 2.0) * (x[i] * inv_sigma) + one_minus_alpha * inv_sigma;
        acc += u * (twice ? u : (alpha * 2.0) * x[i] + one_minus_alpha);
      }
      return acc * 0.5;
    };
    const double g2 = d < 0.0 ? squares(true) : m2 + (alpha * 2.0) * scaled_d;
    double root_g_m = root_m * std::sqrt(g2);  // h / sigma
    double ratio = d < 0.0 ? (g2 + root_g_m * inv_sigma) / (m1 + root_g_m) : 0.0;
    // Where m / sigma^2 is too small for its bits to survive, and with it g
    // over sigma^2 while m still matters in it, h / sigma as
    // sqrt(m / sigma) sqrt(g / sigma) instead, as long as m / sigma is a
    // normal double.
    if (e != 0 && m2 < 0x1p-1000 && m1 >= DBL_MIN) {
      double g1 = 0.0;
      if (d < 0.0) {
        g1 = squares(false);
      } else {
        double t1 = 0.0;  // the size over sigma
        for (std::size_t i = 0; i < count; ++i) {
          if (!is_active(i)) continue;
          t1 += ((x[i] * alpha) * (x[i] * inv_sigma)) + ((x[i] * inv_sigma) * one_minus_alpha);
        }
        g1 = m1 + (alpha * 2.0) * (t1 - radius * inv_sigma);
      }
      if (g1 < std::numeric_limits<double>::infinity()) {
        root_g_m = std::sqrt(m1) * std::sqrt(g1);
        if (d < 0.0) ratio = ((g1 + root_g_m) / (m1 + root_g_m)) * inv_sigma;
      }
    }
    const double nu = (scaled_d / (m1 + root_g_m)) * 2.0;
    return Solved{
        Pass{(nu * one_minus_alpha) * 0.5, d < 0.0 ? ratio : (nu * alpha) + inv_sigma, inv_sigma},
        nu};
  };

  // The pass for k active entries whose size is `t`, from the closed form's
  // m, d, h and mu: the closed form where it holds, otherwise the same
  // multiplier in a form that cancels nothing, mu = 2 d / (h + m), with
  // h = sqrt(m) sqrt(g) and g = m + 2 alpha d, which overflows nothing; and
  // where d < 0, g as the active entries' (1/2) sum (2 alpha x + 1 - alpha)^2
  // and mu alpha + 1 as (g + h) / (m + h). Entries beyond 2^1000 or so are
  // scaled by a power of two sigma first: mu = sigma nu,
  // w = (x / sigma - nu (1 - alpha) / 2) / (1 / sigma + nu alpha).
  const auto settle = [&](std::int32_t k, double t, double m, double d, double h, double mu) {
    const Pass closed_form{(mu * one_minus_alpha) * 0.5, (mu * alpha) + 1.0, 1.0};
    if (closed_form_holds(m, d, h, mu, alpha)) return closed_form;
    // Scaled where the size or the radius is too large to be squared, or the
    // multiplier would be: |mu| is at most 1 / alpha when d < 0.
    const double mu_bound =
        d < 0.0 ? 1.0 / alpha : (d / (m + std::sqrt(m) * std::sqrt(m + (alpha * 2.0) * d))) * 2.0;
    if (t <= 0x1p1000 && radius <= 0x1p1000 && std::fabs(mu_bound) < 0x1p1000) {
      return solve(k, t, d, 0).pass;
    }
    double top = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      if (is_active(i)) top = std::max(top, std::fabs(x[i]));
    }
    // An infinite entry has no projection: the closed form's NaN stands.
    if (!std::isfinite(top)) return closed_form;
    // The least sigma that brings the size's quadratic part, at most
    // alpha k top^2, its linear part, at most k top, and the radius below
    // 2^1000 once they are over sigma^2: the larger sigma, the more of the
    // smaller quantities' bits fall into the subnormal range. If the
    // multiplier over it still overflows, sigma is taken above the largest
    // entry.
    const int top_e = top > 0.0 ? std::ilogb(top) + 1 : -1074;
    const int k_e = std::ilogb(static_cast<double>(std::max(k, 1))) + 1;
    const int need =
        std::max({(std::ilogb(alpha) + 1) + k_e + 2 * top_e, k_e + top_e, std::ilogb(radius) + 1}) -
        1000;
    const int least = std::max((need + 1) / 2, 1);  // need is at most about 1080
    const int widest = std::min(std::max(top_e, 1), 1023);
    const Solved solved = solve(k, t, d, least);
    if (!(std::fabs(solved.nu) < std::numeric_limits<double>::infinity()) && least < widest) {
      return solve(k, t, d, widest).pass;
    }
    return solved.pass;
  };
  const auto sweep_with = [&](const Pass& pass) {
    return pass.inv_sigma == 1.0
               ? sweep(x, count, pass.shift, pass.scale, alpha, one_minus_alpha, active.data(),
                       proj)
               : scaled_sweep(x, count, pass, alpha, one_minus_alpha, active.data(), proj);
  };

  // Closed-form pass over all entries.
  double d = size - radius;
  double disc = (((alpha * 2.0) * m) * d) + (m * m);
  double h = std::sqrt(disc);
  double mu = (m - h) / (-(m * alpha));
  const Pass first = settle(n, size, m, d, h, mu);

  active.assign(count, 1);
  // The closed-form pass is a sweep with every entry active.
  Sweep swept = sweep_with(first);
  std::int32_t removed = swept.removed;

  // Refinement passes, until one removes nothing.
  while (swept.removed > 0) {
    ++*iters;
    m = coefficient(n - removed, q, p);
    const double o = m * alpha;
    d = swept.size - radius;
    disc = ((o * 2.0) * d) + (m * m);
    h = std::sqrt(disc);
    mu = (m - h) / (-o);
    swept = sweep_with(settle(n - removed, swept.size, m, d, h, mu));
    removed += swept.removed;
  }
}
