// The nonnegative projection found without the closed form, in wider
// precision: for an x >= 0, w(mu)_i = max(0, (x_i - mu (1 - alpha) / 2) /
// (1 + mu alpha)), whose size falls as mu grows; mu is found by bisection
// where the size meets the radius.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// x86's extended format: 64 bits of precision and an exponent range in
// which the squares of doubles never overflow.
using Wide = long double;
constexpr bool kWideIsWider =
    std::numeric_limits<Wide>::digits >= 64 && std::numeric_limits<Wide>::max_exponent > 4096;

// The size of x, its entries with their signs, in wider precision.
inline Wide wide_size(const std::vector<double>& x, Wide alpha) {
  Wide size = 0;
  for (double v : x) size += alpha * v * v + (1 - alpha) * v;
  return size;
}

struct WideProjection {
  std::vector<double> x;
  Wide alpha, radius;

  Wide entry(std::size_t i, Wide mu) const {
    return std::max(Wide{0}, (x[i] - mu * (1 - alpha) / 2) / (1 + mu * alpha));
  }
  Wide size(Wide mu) const {
    Wide s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const Wide w = entry(i, mu);
      s += alpha * w * w + (1 - alpha) * w;
    }
    return s;
  }
  // The multiplier: 0 when x is inside.
  Wide multiplier() const {
    if (size(0) <= radius) return 0;
    // A power of two on each side of the root, then halve the bracket.
    int e = 0;
    if (size(std::ldexp(Wide{1}, e)) > radius) {
      while (size(std::ldexp(Wide{1}, e + 1)) > radius) ++e;
    } else {
      while (e > -16000 && !(size(std::ldexp(Wide{1}, e)) > radius)) --e;
    }
    Wide lo = e > -16000 ? std::ldexp(Wide{1}, e) : 0;
    Wide hi = std::ldexp(Wide{1}, e + 1);
    for (int step = 0; step < 80; ++step) {
      const Wide mid = (lo + hi) / 2;
      (size(mid) > radius ? lo : hi) = mid;
    }
    return hi;
  }
  // The projection, each entry as the nearest double.
  std::vector<double> projection() const {
    const Wide mu = multiplier();
    std::vector<double> w(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) w[i] = static_cast<double>(entry(i, mu));
    return w;
  }
};

// The active-set iteration itself, with or without negative entries, in
// wider precision and in forms that cancel nothing: for the active entries,
// m = k (1 - alpha)^2 / 2 + 2 alpha radius, d = size - radius,
// g = (1/2) sum (2 alpha x + 1 - alpha)^2, h = sqrt(m g),
// mu = 2 d / (m + h) and 1 + mu alpha = (g + h) / (m + h). Entries whose
// value comes out below zero leave, and the pass is made again until none
// does, as the projection does; for an x >= 0 it gives the projection.
struct WideIteration {
  std::vector<double> x;
  Wide alpha, radius;

  struct Result {
    std::vector<Wide> w;
    int passes = 0;  // refinement passes after the first
  };

  Result run() const {
    const std::size_t n = x.size();
    const Wide oma = 1 - alpha;
    Result r;
    r.w.assign(x.begin(), x.end());
    if (radius > wide_size(x, alpha)) return r;
    std::vector<bool> active(n, true);
    for (int pass = 0;; ++pass) {
      Wide k = 0, t = 0, g = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (!active[i]) continue;
        const Wide v = x[i];
        k += 1;
        t += alpha * v * v + oma * v;
        g += (2 * alpha * v + oma) * (2 * alpha * v + oma) / 2;
      }
      const Wide m = k * oma * oma / 2 + 2 * alpha * radius;
      const Wide h = std::sqrt(m) * std::sqrt(g);
      const Wide mu = 2 * (t - radius) / (m + h);
      const Wide shift = mu * oma / 2;
      const Wide scale = (g + h) / (m + h);
      bool removed = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (!active[i]) {
          r.w[i] = 0;
          continue;
        }
        r.w[i] = (x[i] - shift) / scale;
        if (r.w[i] < 0) {
          active[i] = false;
          removed = true;
        }
      }
      if (!removed) {
        for (std::size_t i = 0; i < n; ++i) {
          if (!active[i]) r.w[i] = 0;
        }
        r.passes = pass;
        return r;
      }
    }
  }
};

// How far w is from the wide iteration's result, as a multiple of eps times
// the largest magnitude in x or in that result; infinite where an entry of
// w is not finite although the iteration's is. The worst entry's index goes
// to worst_entry if it is given.
inline double wide_distance(const std::vector<double>& x, const WideIteration::Result& ref,
                            const double* w, std::size_t* worst_entry = nullptr) {
  Wide top = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    top = std::max({top, Wide{std::fabs(x[i])}, std::fabs(ref.w[i])});
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Wide eps = std::numeric_limits<double>::epsilon();
    double m = static_cast<double>(std::fabs(w[i] - ref.w[i]) / (eps * top));
    if (!std::isfinite(w[i])) m = std::numeric_limits<double>::infinity();
    if (!(m <= worst)) {
      worst = m;
      if (worst_entry != nullptr) *worst_entry = i;
    }
  }
  return worst;
}
