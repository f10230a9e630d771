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
#include <memory>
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

// The entries still active: all n of them before the closed-form pass has
// run, then the list of their indices, ascending.
struct Active {
  const std::int32_t* list;  // null: every entry of [0, count)
  std::size_t count;

  template <class F>
  void each(F&& f) const {
    if (list == nullptr) {
      for (std::size_t i = 0; i < count; ++i) f(i);
    } else {
      for (std::size_t k = 0; k < count; ++k) f(static_cast<std::size_t>(list[k]));
    }
  }
};

// What a sweep leaves: how many entries left the active set, and the size
// over those that stay, summed in ascending order in a fresh accumulator:
// the size that the next pass needs.
struct Sweep {
  std::int32_t removed = 0;
  double size = 0.0;
};

// How one pass turns an entry of x into its w: (x * inv_sigma - shift) /
// scale. inv_sigma is 1 except where the entries are too large for their
// squares, and for the size, to be formed as they are.
struct Pass {
  double shift;
  double scale;
  double inv_sigma;
};

// One sweep of a pass over the active entries. Each gets its w; one whose
// w is below zero leaves the set and gets +0.0 in proj, the value that a
// removed entry holds in the result; the others are listed in `kept`, in
// order (which may be the list being swept: it only ever falls behind).
// Entries outside the set are not visited: nothing in them changes.
//
// The closed-form pass (kListed false: every entry) also writes the w of
// the entries that stay, since when it removes nothing they are the
// result. A refinement pass writes only the +0.0 of those that leave: its
// w for the others count only if it is the last pass, and write_pass then
// writes them, computed again to the same bits.
//
// Masks stand in for branches, which could not predict which entries
// leave. Adding +0.0 for an entry that leaves is exact, since an
// accumulator that starts at +0.0 never becomes -0.0.
template <bool kListed>
Sweep sweep_entries(const double* x, const Active& active, double shift, double scale, double alpha,
                    double one_minus_alpha, std::int32_t* kept, double* proj) {
  Sweep result;
  std::size_t out = 0;
  // Those that leave a refinement pass, zeroed a run at a time.
  constexpr std::size_t kRun = 256;
  std::int32_t leaving[kRun];
  std::size_t left = 0;
  const auto entry = [&](std::size_t k) {
    return kListed ? static_cast<std::size_t>(active.list[k]) : k;
  };
  // Entry i with its w and its term: written or held back, listed if it
  // stays, and its term added to the size.
  const auto settle_entry = [&](std::size_t i, double w, double t) {
    const std::uint64_t leaves = std::uint64_t{0} - static_cast<std::uint64_t>(0.0 > w);
    if (kListed) {
      leaving[left] = static_cast<std::int32_t>(i);
      left += leaves & 1;
      if (left == kRun) {
        for (const std::int32_t gone : leaving) proj[gone] = 0.0;
        left = 0;
      }
    } else {
      proj[i] = masked(w, ~leaves);
    }
    kept[out] = static_cast<std::int32_t>(i);
    out += 1 - (leaves & 1);
    result.removed += static_cast<std::int32_t>(leaves & 1);
    result.size += masked(t, ~leaves);
  };
  std::size_t k = 0;
#if defined(SIFTCAST_SSE2)
  // Two entries a step; the additions to the size stay one at a time.
  const __m128d shift2 = _mm_set1_pd(shift);
  const __m128d scale2 = _mm_set1_pd(scale);
  const __m128d alpha2 = _mm_set1_pd(alpha);
  const __m128d one_minus_alpha2 = _mm_set1_pd(one_minus_alpha);
  for (; k + 2 <= active.count; k += 2) {
    const std::size_t i0 = entry(k);
    const std::size_t i1 = entry(k + 1);
    const __m128d v = kListed ? _mm_loadh_pd(_mm_load_sd(x + i0), x + i1) : _mm_loadu_pd(x + i0);
    const __m128d w = _mm_div_pd(_mm_sub_pd(v, shift2), scale2);
    const __m128d t =
        _mm_add_pd(_mm_mul_pd(_mm_mul_pd(v, alpha2), v), _mm_mul_pd(v, one_minus_alpha2));
    settle_entry(i0, _mm_cvtsd_f64(w), _mm_cvtsd_f64(t));
    settle_entry(i1, _mm_cvtsd_f64(_mm_unpackhi_pd(w, w)), _mm_cvtsd_f64(_mm_unpackhi_pd(t, t)));
  }
#endif
  for (; k < active.count; ++k) {
    const std::size_t i = entry(k);
    settle_entry(i, (x[i] - shift) / scale, term(x[i], alpha, one_minus_alpha));
  }
  for (std::size_t g = 0; g < left; ++g) proj[leaving[g]] = 0.0;
  return result;
}

// The same for a pass whose entries are scaled by inv_sigma, a power of
// two; only passes whose sizes overflow come here, so it is plain.
Sweep scaled_sweep(const double* x, const Active& active, const Pass& pass, double alpha,
                   double one_minus_alpha, std::int32_t* kept, double* proj) {
  Sweep result;
  std::size_t out = 0;
  active.each([&](std::size_t i) {
    const double w = (x[i] * pass.inv_sigma - pass.shift) / pass.scale;
    if (0.0 > w) {
      proj[i] = 0.0;
      ++result.removed;
    } else {
      if (active.list == nullptr) proj[i] = w;
      kept[out++] = static_cast<std::int32_t>(i);
      result.size += term(x[i], alpha, one_minus_alpha);
    }
  });
  return result;
}

Sweep sweep(const double* x, const Active& active, const Pass& pass, double alpha,
            double one_minus_alpha, std::int32_t* kept, double* proj) {
  if (pass.inv_sigma != 1.0) return scaled_sweep(x, active, pass, alpha, one_minus_alpha, kept, proj);
  return active.list == nullptr
             ? sweep_entries<false>(x, active, pass.shift, pass.scale, alpha, one_minus_alpha, kept,
                                    proj)
             : sweep_entries<true>(x, active, pass.shift, pass.scale, alpha, one_minus_alpha, kept,
                                   proj);
}

// The w of a pass that removed nothing, for its active entries: the
// result, the same bits as its sweep computed.
void write_pass(const double* x, const Active& active, const Pass& pass, double* proj) {
  active.each([&](std::size_t i) { proj[i] = (x[i] * pass.inv_sigma - pass.shift) / pass.scale; });
}

// The least e with |v| below 2^e, for the scale's exponent: -1074 for 0
// (an alpha or radius of 0 lies outside the domain, but must not take
// ilogb's INT_MIN into a sum) and 1024 for an infinity or NaN, so that a
// few of them add up without overflow.
inline int exponent_above(double v) {
  if (!(std::fabs(v) > 0.0)) return v == 0.0 ? -1074 : 1024;
  if (!(std::fabs(v) <= DBL_MAX)) return 1024;
  return std::ilogb(v) + 1;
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

namespace {

// The projection, with its list of active entries in `reuse` (grown as
// needed) or, where that is null, in an allocation of its own.
void project(const double* x, std::int32_t n, double alpha, double radius, double* proj,
             std::int32_t* iters, std::vector<std::int32_t>* reuse) {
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

  // Every entry takes part in the closed-form pass; `active` then lists
  // those still active, in the one working allocation, made only now that
  // a projection is needed. Only the entries that stay in the first pass
  // are ever written, and so only their pages are touched.
  std::unique_ptr<std::int32_t[]> own;
  std::int32_t* list = nullptr;
  Active active{nullptr, count};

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
      active.each([&](std::size_t i) {
        const double y = x[i] * inv_sigma;
        t += ((y * alpha) * y) + ((y * inv_sigma) * one_minus_alpha);
      });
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
      active.each([&](std::size_t i) {
        const double u = (alpha * 2.0) * (x[i] * inv_sigma) + one_minus_alpha * inv_sigma;
        acc += u * (twice ? u : (alpha * 2.0) * x[i] + one_minus_alpha);
      });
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
        active.each([&](std::size_t i) {
          t1 += ((x[i] * alpha) * (x[i] * inv_sigma)) + ((x[i] * inv_sigma) * one_minus_alpha);
        });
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
    active.each([&](std::size_t i) { top = std::max(top, std::fabs(x[i])); });
    // An infinite entry has no projection: the closed form's NaN stands.
    if (!std::isfinite(top)) return closed_form;
    // The least sigma that brings the size's quadratic part, at most
    // alpha k top^2, its linear part, at most k top, and the radius below
    // 2^1000 once they are over sigma^2: the larger sigma, the more of the
    // smaller quantities' bits fall into the subnormal range. If the
    // multiplier over it still overflows, sigma is taken above the largest
    // entry.
    const int top_e = exponent_above(top);
    const int k_e = exponent_above(static_cast<double>(std::max(k, 1)));
    const int need =
        std::max({exponent_above(alpha) + k_e + 2 * top_e, k_e + top_e, exponent_above(radius)}) -
        1000;
    const int least = std::max((need + 1) / 2, 1);  // need is at most about 1080
    const int widest = std::min(std::max(top_e, 1), 1023);
    const Solved solved = solve(k, t, d, least);
    if (!(std::fabs(solved.nu) < std::numeric_limits<double>::infinity()) && least < widest) {
      return solve(k, t, d, widest).pass;
    }
    return solved.pass;
  };
  // Closed-form pass over all entries.
  double d = size - radius;
  double disc = (((alpha * 2.0) * m) * d) + (m * m);
  double h = std::sqrt(disc);
  double mu = (m - h) / (-(m * alpha));
  // Settled while every entry is still active, before the list exists.
  const Pass first = settle(n, size, m, d, h, mu);

  if (reuse == nullptr) {
    own.reset(new std::int32_t[count]);
    list = own.get();
  } else {
    if (reuse->size() < count) reuse->resize(count);
    list = reuse->data();
  }
  Sweep swept = sweep(x, active, first, alpha, one_minus_alpha, list, proj);
  std::int32_t removed = swept.removed;
  active = Active{list, count - static_cast<std::size_t>(swept.removed)};

  // Refinement passes over the entries still active, until one removes
  // nothing; that one's w are the result.
  while (swept.removed > 0) {
    ++*iters;
    m = coefficient(n - removed, q, p);
    const double o = m * alpha;
    d = swept.size - radius;
    disc = ((o * 2.0) * d) + (m * m);
    h = std::sqrt(disc);
    mu = (m - h) / (-o);
    const Pass pass = settle(n - removed, swept.size, m, d, h, mu);
    swept = sweep(x, active, pass, alpha, one_minus_alpha, list, proj);
    removed += swept.removed;
    active.count -= static_cast<std::size_t>(swept.removed);
    if (swept.removed == 0) write_pass(x, active, pass, proj);
  }
}

}  // namespace

void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters) {
  project(x, n, alpha, radius, proj, iters, nullptr);
}

void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters, std::vector<std::int32_t>& work) {
  project(x, n, alpha, radius, proj, iters, &work);
}
