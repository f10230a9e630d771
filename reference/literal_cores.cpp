#include "literal_cores.h"

#include <algorithm>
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
// sqrt(m + 2 alpha d): where it is NaN or infinite from a finite m and d,
// where disc overflowed (h infinite), and where m - h keeps fewer than 16
// bits (d nonzero). Beyond 2^1000 (the size, the radius or the closed
// form's mu) the entries and the radius are scaled by sigma, a power of two
// above every active entry: mu = sigma nu. Each pass then maps x to
// (x / sigma - shift) / scale.
struct LiteralPass {
  double shift, scale, inv_sigma;
};

LiteralPass literal_pass(bool mended, const double* x, const std::vector<std::int32_t>& active,
                         std::int32_t k, double alpha, double radius, double q, double T, double m,
                         double d, double disc, double h, double mu) {
  const double one_minus_alpha = 1.0 - alpha;
  const LiteralPass closed_form{(mu * one_minus_alpha) * 0.5, (mu * alpha) + 1.0, 1.0};
  if (!mended || std::isnan(m) || std::isnan(d) || disc < 0.0) return closed_form;
  if (std::isfinite(mu) && (d == 0.0 || (std::isfinite(h) && std::fabs(m - h) >= m * 0x1p-16))) {
    return closed_form;
  }
  double sigma = 1.0;
  double inv_sigma = 1.0;
  if (!(T <= 0x1p1000 && radius <= 0x1p1000 && std::fabs(mu) < 0x1p1000)) {
    double top = 0.0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (active[i] == 1 && std::fabs(x[i]) > top) top = std::fabs(x[i]);
    }
    if (!std::isfinite(top)) return closed_form;
    int e = std::ilogb(top) + 1;
    if (e < 1) e = 1;
    if (e > 1023) e = 1023;
    sigma = std::ldexp(1.0, e);
    inv_sigma = std::ldexp(1.0, -e);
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
  const double nu = (D / (m1 + root_m * std::sqrt(m2 + (alpha * 2.0) * D))) * 2.0;
  return {(nu * one_minus_alpha) * 0.5, (nu * alpha) + inv_sigma, inv_sigma};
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
  LiteralPass pass = literal_pass(mended, x, active, n, alpha, radius, q, T, m, d, disc, h, mu);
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
    pass = literal_pass(mended, x, active, k, alpha, radius, q, T, m, d, disc, h, mu);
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
