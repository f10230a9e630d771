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
