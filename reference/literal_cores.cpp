#include "literal_cores.h"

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
#include <unordered_set>

void literal_select_matches(const double* scores, std::int32_t n, const double* pairs,
                            std::vector<std::int32_t>& selected) {
  if (n <= 0) return;
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<bool> flags(count, true);

  double best = 0.0;
  std::int32_t b = -1;
  for (std::size_t i = 0; i < count; ++i) {
    if (scores[i] > best) {
      best = scores[i];
      b = static_cast<std::int32_t>(i);
    }
    if (scores[i] == 0.0) flags[i] = false;
  }

  while (b != -1) {
    flags[b] = false;
    selected.push_back(b);
    const std::size_t bb = static_cast<std::size_t>(b);
    // Pruning scan.
    for (std::size_t i = 0; i < count; ++i) {
      if (!flags[i]) continue;
      if (pairs[2 * i] == pairs[2 * bb] || pairs[2 * i + 1] == pairs[2 * bb + 1]) {
        flags[i] = false;
      }
    }
    // Next search.
    best = 0.0;
    b = -1;
    for (std::size_t i = 0; i < count; ++i) {
      if (!flags[i]) continue;
      if (scores[i] > best) {
        best = scores[i];
        b = static_cast<std::int32_t>(i);
      }
    }
  }
}

void sort_then_walk_select_matches(const double* scores, std::int32_t n, const double* pairs,
                                   std::vector<std::int32_t>& selected) {
  std::vector<std::int32_t> order;
  for (std::int32_t i = 0; i < n; ++i) {
    if (scores[i] > 0.0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return scores[a] > scores[b]; });
  // Adding +0.0 stores -0.0 as +0.0; a NaN is never stored and never found.
  std::unordered_set<double> used_first, used_second;
  used_first.reserve(order.size());
  used_second.reserve(order.size());
  for (const std::int32_t i : order) {
    const double first = pairs[2 * static_cast<std::size_t>(i)] + 0.0;
    const double second = pairs[2 * static_cast<std::size_t>(i) + 1] + 0.0;
    if (used_first.count(first) != 0 || used_second.count(second) != 0) continue;
    selected.push_back(i);
    if (first == first) used_first.insert(first);
    if (second == second) used_second.insert(second);
  }
}

namespace {

// The multiplier's closed form, mu = (m - h) / -(m alpha), is kept where it
// is sound, and otherwise replaced by mu = 2 d / (h + m) with h = sqrt(m)
// sqrt(g), g = m + 2 alpha d: where it is NaN or infinite from a finite m
// and d (rounding that takes disc below zero included), where disc
// overflowed (h infinite), where m - h keeps fewer than 16 bits (d
// nonzero), and where d < 0 and g is below m / 2^16. For d < 0, g is the
// active entries' (1/2) sum (2 alpha x + 1 - alpha)^2 and the scale
// 1 + mu alpha is (g + h) / (m + h). Beyond 2^1000 (the size, the radius or
// the multiplier, whose size is at most 1 / alpha when d < 0) the entries
// and the radius are scaled by sigma, the least power of two that brings
// alpha k top^2, k top and the radius below 2^1000 over sigma^2 (top: the
// largest active entry), or one above top where the multiplier over that
// overflows: mu = sigma nu; where m / sigma^2 falls below 2^-1000, h /
// sigma is sqrt(m / sigma) sqrt(g / sigma). Each pass then maps x to
// (x / sigma - shift) / scale.
struct LiteralPass {
  double shift, scale, inv_sigma;
};

// The sound form with x and the radius over sigma = 2^e (e = 0: as they
// are, with the size T); nu is mu / sigma.
LiteralPass literal_solve(const double* x, const std::vector<std::int32_t>& active, std::int32_t k,
                          double alpha, double radius, double q, double T, double d, int e,
                          double* nu_out) {
  const double one_minus_alpha = 1.0 - alpha;
  const double sigma = std::ldexp(1.0, e);
  const double inv_sigma = std::ldexp(1.0, -e);
  if (e != 0) {
    T = 0.0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (active[i] != 1) continue;
      const double y = x[i] * inv_sigma;
      T += ((y * alpha) * y) + ((y * inv_sigma) * one_minus_alpha);
    }
  }
  const double D = T - (radius * inv_sigma) * inv_sigma;
  const double base = (static_cast<double>(k) * 0.5) * q;
  const double whole_m = base + (radius * alpha) * 2.0;
  const double m2 =
      (base * inv_sigma) * inv_sigma + (((radius * inv_sigma) * inv_sigma) * alpha) * 2.0;
  double m1, root_m;
  if (std::isfinite(whole_m)) {
    m1 = whole_m * inv_sigma;
    root_m = std::sqrt(whole_m);
  } else {
    m1 = m2 * sigma;
    root_m = std::sqrt(m2) * sigma;
  }
  // g over sigma^2, then h over sigma and, for d < 0, the scale over sigma.
  double g2;
  if (d < 0.0) {
    g2 = 0.0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (active[i] != 1) continue;
      const double u = (alpha * 2.0) * (x[i] * inv_sigma) + one_minus_alpha * inv_sigma;
      g2 += u * u;
    }
    g2 = g2 * 0.5;
  } else {
    g2 = m2 + (alpha * 2.0) * D;
  }
  double hs = root_m * std::sqrt(g2);
  double scale = 0.0;
  if (d < 0.0) scale = (g2 + hs * inv_sigma) / (m1 + hs);
  if (e != 0 && m2 < 0x1p-1000 && m1 >= DBL_MIN) {
    double g1 = 0.0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (active[i] != 1) continue;
      if (d < 0.0) {
        const double u = (alpha * 2.0) * (x[i] * inv_sigma) + one_minus_alpha * inv_sigma;
        g1 += u * ((alpha * 2.0) * x[i] + one_minus_alpha);
      } else {
        g1 += ((x[i] * alpha) * (x[i] * inv_sigma)) + ((x[i] * inv_sigma) * one_minus_alpha);
      }
    }
    if (d < 0.0) {
      g1 = g1 * 0.5;
    } else {
      g1 = m1 + (alpha * 2.0) * (g1 - radius * inv_sigma);
    }
    if (std::isfinite(g1)) {
      hs = std::sqrt(m1) * std::sqrt(g1);
      if (d < 0.0) scale = ((g1 + hs) / (m1 + hs)) * inv_sigma;
    }
  }
  const double nu = (D / (m1 + hs)) * 2.0;
  if (d >= 0.0) scale = (nu * alpha) + inv_sigma;
  *nu_out = nu;
  return {(nu * one_minus_alpha) * 0.5, scale, inv_sigma};
}

LiteralPass literal_pass(bool mended, const double* x, const std::vector<std::int32_t>& active,
                         std::int32_t k, double alpha, double radius, double q, double T, double m,
                         double d, double h, double mu) {
  const double one_minus_alpha = 1.0 - alpha;
  const LiteralPass closed_form{(mu * one_minus_alpha) * 0.5, (mu * alpha) + 1.0, 1.0};
  if (!mended || std::isnan(m) || std::isnan(d)) return closed_form;
  // m alpha below the normal range has lost bits: mended too.
  if (std::isfinite(mu) &&
      (d == 0.0 || (std::isfinite(h) && std::fabs(m - h) >= m * 0x1p-16 &&
                    m * alpha >= 2.2250738585072014e-308 &&
                    !(d < 0.0 && m + (alpha * 2.0) * d < m * 0x1p-16)))) {
    return closed_form;
  }
  double mu_bound;
  if (d < 0.0) {
    mu_bound = 1.0 / alpha;
  } else {
    mu_bound = (d / (m + std::sqrt(m) * std::sqrt(m + (alpha * 2.0) * d))) * 2.0;
  }
  double nu;
  if (T <= 0x1p1000 && radius <= 0x1p1000 && std::fabs(mu_bound) < 0x1p1000) {
    return literal_solve(x, active, k, alpha, radius, q, T, d, 0, &nu);
  }
  double top = 0.0;
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (active[i] == 1 && std::fabs(x[i]) > top) top = std::fabs(x[i]);
  }
  if (!std::isfinite(top)) return closed_form;
  int top_e = -1074;
  if (top > 0.0) top_e = std::ilogb(top) + 1;
  const int k_e = std::ilogb(static_cast<double>(k > 1 ? k : 1)) + 1;
  // An alpha or radius of 0 (outside the domain) counts as 2^-1074, an
  // infinite or NaN one as 2^1024: ilogb's INT_MIN or INT_MAX would
  // overflow the sums.
  const auto exponent = [](double v) {
    if (v == 0.0) return -1074;
    if (!(std::fabs(v) <= 1.7976931348623157e308)) return 1024;
    return std::ilogb(v) + 1;
  };
  int need = exponent(alpha) + k_e + 2 * top_e;
  if (k_e + top_e > need) need = k_e + top_e;
  if (exponent(radius) > need) need = exponent(radius);
  need -= 1000;
  int least = (need + 1) / 2;
  if (least < 1) least = 1;
  int widest = top_e;
  if (widest < 1) widest = 1;
  if (widest > 1023) widest = 1023;
  const LiteralPass pass = literal_solve(x, active, k, alpha, radius, q, T, d, least, &nu);
  if (!std::isfinite(nu) && least < widest) {
    return literal_solve(x, active, k, alpha, radius, q, T, d, widest, &nu);
  }
  return pass;
}

void project(bool mended, const double* x, std::int32_t n, double alpha, double radius,
             double* proj, std::int32_t* iters) {
  *iters = 0;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  const double one_minus_alpha = 1.0 - alpha;
  const double q = one_minus_alpha * one_minus_alpha;
  const double p = (radius * 2.0) * alpha;
  double m = ((static_cast<double>(n) * 0.5) * q) + p;

  double T = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    T += ((x[i] * alpha) * x[i]) + (x[i] * one_minus_alpha);
  }

  bool finite = true;
  for (std::size_t i = 0; i < count; ++i) finite = finite && std::isfinite(x[i]);
  if (radius > T || (mended && std::isinf(T) && radius == T && finite)) {
    for (std::size_t i = 0; i < count; ++i) proj[i] = x[i];
    return;
  }

  std::vector<std::int32_t> active(count, 1);
  double d = T - radius;
  double disc = (((alpha * 2.0) * m) * d) + (m * m);
  double h = std::sqrt(disc);
  double mu = (m - h) / (-(m * alpha));
  std::int32_t removed = 0;
  LiteralPass pass = literal_pass(mended, x, active, n, alpha, radius, q, T, m, d, h, mu);
  for (std::size_t i = 0; i < count; ++i) {
    const double w = (x[i] * pass.inv_sigma - pass.shift) / pass.scale;
    proj[i] = w;
    if (0.0 > w) {
      active[i] = 0;
      ++removed;
    }
  }
  if (removed == 0) return;

  for (;;) {
    ++*iters;
    const std::int32_t k = n - removed;
    m = ((static_cast<double>(k) * 0.5) * q) + p;
    const double o = m * alpha;
    T = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      if (active[i] == 1) T += ((x[i] * alpha) * x[i]) + (x[i] * one_minus_alpha);
    }
    d = T - radius;
    disc = ((o * 2.0) * d) + (m * m);
    h = std::sqrt(disc);
    mu = (m - h) / (-o);
    pass = literal_pass(mended, x, active, k, alpha, radius, q, T, m, d, h, mu);
    bool unchanged = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (active[i] == 1) {
        const double w = (x[i] * pass.inv_sigma - pass.shift) / pass.scale;
        proj[i] = w;
        if (0.0 > w) {
          active[i] = 0;
          ++removed;
          unchanged = false;
        }
      } else if (unchanged) {
        proj[i] = 0.0;
      }
    }
    if (unchanged) return;
  }
}

}  // namespace

void literal_project_elastic_net(const double* x, std::int32_t n, double alpha, double radius,
                                 double* proj, std::int32_t* iters) {
  project(true, x, n, alpha, radius, proj, iters);
}

void closed_form_project_elastic_net(const double* x, std::int32_t n, double alpha, double radius,
                                     double* proj, std::int32_t* iters) {
  project(false, x, n, alpha, radius, proj, iters);
}
