#include "multiplier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "common/no_contraction.h"

namespace ballcast {
namespace {

// The least e with |v| below 2^e, for the scale's exponent: -1074 for 0
// (an alpha or radius of 0 lies outside the domain, but must not take
// ilogb's INT_MIN into a sum) and 1024 for an infinity or NaN, so that a
// few of them add up without overflow.
inline int exponent_above(double v) {
  if (!(std::fabs(v) > 0.0)) return v == 0.0 ? -1074 : 1024;
  if (!(std::fabs(v) <= DBL_MAX)) return 1024;
  return std::ilogb(v) + 1;
}

template <class F>
void each(const Active& active, F&& f) {
  for (std::size_t k = 0; k < active.count; ++k) f(active.values[k]);
}

// The multiplier's sound form for the active entries, whose size is `t`
// and whose d is `d`, with x over sigma = 2^e and the radius over sigma^2
// (e = 0: as they are, with the size `t`): the pass with nu = mu / sigma.
Pass solve(const Problem& problem, const Active& active, double t, double d, int e) {
  const double k = static_cast<double>(active.count);
  const double alpha = problem.alpha;
  const double one_minus_alpha = problem.one_minus_alpha;
  const double q = problem.q;
  const double radius = problem.radius;
  const double sigma = std::ldexp(1.0, e);
  const double inv_sigma = std::ldexp(1.0, -e);
  if (e != 0) {
    t = 0.0;
    each(active, [&](double v) {
      const double y = v * inv_sigma;
      t += ((y * alpha) * y) + ((y * inv_sigma) * one_minus_alpha);
    });
  }
  // d, m, sqrt(m), m / sigma and g over sigma^2, without forming a product
  // that overflows; all as they are when sigma is 1.
  const double scaled_d = t - (radius * inv_sigma) * inv_sigma;
  const double base = (k * 0.5) * q;
  const double whole_m = base + (radius * alpha) * 2.0;
  const double m_over_sigma2 =
      (base * inv_sigma) * inv_sigma + (((radius * inv_sigma) * inv_sigma) * alpha) * 2.0;
  const bool finite_m = whole_m < std::numeric_limits<double>::infinity();
  const double m_over_sigma = finite_m ? whole_m * inv_sigma : m_over_sigma2 * sigma;
  const double root_m = finite_m ? std::sqrt(whole_m) : std::sqrt(m_over_sigma2) * sigma;
  // (1/2) sum (2 alpha x + 1 - alpha)^2 over the active entries, over
  // sigma^2.
  const auto squares = [&] {
    double acc = 0.0;
    each(active, [&](double v) {
      const double u = (alpha * 2.0) * (v * inv_sigma) + one_minus_alpha * inv_sigma;
      acc += u * u;
    });
    return acc * 0.5;
  };
  // h / sigma as sqrt(m) sqrt(g / sigma^2): the square root of m comes from
  // m itself, never from m / sigma^2, which can fall below the normal range;
  // there m / sigma^2 only enters g beside 2 alpha d / sigma^2, or beside
  // the sum of squares, which the choice of sigma keeps near 2^1000, so its
  // lost bits never reach the result.
  const double g_over_sigma2 = d < 0.0 ? squares() : m_over_sigma2 + (alpha * 2.0) * scaled_d;
  const double h_over_sigma = root_m * std::sqrt(g_over_sigma2);
  const double ratio =
      d < 0.0 ? (g_over_sigma2 + h_over_sigma * inv_sigma) / (m_over_sigma + h_over_sigma) : 0.0;
  const double nu = (scaled_d / (m_over_sigma + h_over_sigma)) * 2.0;
  return Pass{(nu * one_minus_alpha) * 0.5, d < 0.0 ? ratio : (nu * alpha) + inv_sigma, inv_sigma};
}

}  // namespace

// The pass for k active entries whose size is `t`, from the closed form's
// m, d, h and mu: the closed form where it holds, otherwise the same
// multiplier in a form that cancels nothing, mu = 2 d / (h + m), with
// h = sqrt(m) sqrt(g) and g = m + 2 alpha d, which overflows nothing; and
// where d < 0, g as the active entries' (1/2) sum (2 alpha x + 1 - alpha)^2
// and mu alpha + 1 as (g + h) / (m + h). Entries beyond 2^1000 or so are
// scaled by a power of two sigma first: mu = sigma nu,
// w = (x / sigma - nu (1 - alpha) / 2) / (1 / sigma + nu alpha).
Pass mended_pass(const Problem& problem, const Active& active, double t, double m, double d,
                 double mu) {
  const double alpha = problem.alpha;
  const double one_minus_alpha = problem.one_minus_alpha;
  const double radius = problem.radius;
  const Pass closed_form{(mu * one_minus_alpha) * 0.5, (mu * alpha) + 1.0, 1.0};
  // Scaled where the size or the radius is too large to be squared, or the
  // multiplier would be: |mu| is at most 1 / alpha when d < 0.
  const double mu_bound =
      d < 0.0 ? 1.0 / alpha : (d / (m + std::sqrt(m) * std::sqrt(m + (alpha * 2.0) * d))) * 2.0;
  if (t <= 0x1p1000 && radius <= 0x1p1000 && std::fabs(mu_bound) < 0x1p1000) {
    return solve(problem, active, t, d, 0);
  }
  double top = 0.0;
  each(active, [&](double v) { top = std::max(top, std::fabs(v)); });
  // An infinite entry has no projection: the closed form's NaN stands.
  if (!std::isfinite(top)) return closed_form;
  // The least sigma that brings the size's quadratic part, at most
  // alpha k top^2, its linear part, at most k top, and the radius below
  // 2^1000 once they are over sigma^2: the larger sigma, the more of the
  // smaller quantities' bits fall into the subnormal range. Over it
  // |nu| = |mu| / sigma stays below 2^1016 (docs/numerics.md derives it),
  // so one sigma serves the pass.
  const int top_e = exponent_above(top);
  const int k_e = exponent_above(static_cast<double>(std::max<std::size_t>(active.count, 1)));
  const int need =
      std::max({exponent_above(alpha) + k_e + 2 * top_e, k_e + top_e, exponent_above(radius)}) -
      1000;
  return solve(problem, active, t, d, std::max((need + 1) / 2, 1));  // need <= about 1080
}

}  // namespace ballcast
