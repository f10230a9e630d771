// The projection right across the double range, against a reference of our
// own that knows nothing of the closed form: the multiplier found by
// bisection in wider precision, with the entries that it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "project_elastic_net.h"
#include "wide_projection.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Problem {
  std::string kind;
  int scale;
  std::vector<double> x;
  double alpha, radius;
};

// The size of an x >= 0, as the wide reference measures it.
Wide wide_size(const std::vector<double>& x, Wide alpha) {
  return WideProjection{x, alpha, 0}.size(0);
}

// Nonnegative vectors from subnormal to 1e300, shaped in several ways, with
// exact zeros and ties, some spread from 2^scale down to the subnormal
// range; alpha from 1e-9 to 1 - 1e-9 and a radius from tiny to just under
// the size.
Problem draw(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  Problem p;
  const std::size_t n = 1 + rng() % 60;
  const int scale = -1074 + static_cast<int>(rng() % 2072);  // 2^-1074 up to 2^997
  const int shape = static_cast<int>(rng() % 6);
  const char* shapes[] = {"uniform", "exponential", "heavy-tailed", "ties", "one huge", "spread"};
  p.kind = std::string(shapes[shape]) + " at 2^" + std::to_string(scale);
  p.scale = scale;
  for (std::size_t i = 0; i < n; ++i) {
    double v = unit(rng);
    if (shape == 1) v = -std::log1p(-v);
    if (shape == 2) v = 1.0 / ((1.0 - v) * (1.0 - v)) - 1.0;
    if (shape == 3) v = std::floor(v * 4.0) / 4.0;
    if (shape == 5) v = std::ldexp(1.0 + v, -static_cast<int>(rng() % (1075 + scale)));
    if (unit(rng) < 0.3) v = 0.0;
    p.x.push_back(std::ldexp(v, scale));
  }
  if (shape == 4 || *std::max_element(p.x.begin(), p.x.end()) == 0.0) {
    p.x[rng() % n] = std::ldexp(1.0, std::min(scale + (shape == 4 ? 40 : 0), 997));
  }
  const double a = log_uniform(1e-9, 0.5);
  p.alpha = rng() % 2 ? a : 1.0 - a;
  const Wide size = wide_size(p.x, p.alpha);
  const double share = rng() % 3 ? log_uniform(1e-300, 1.0) : 1.0 - log_uniform(1e-12, 0.5);
  p.radius = static_cast<double>(std::min(size * share, Wide{DBL_MAX}));
  p.radius = std::max(p.radius, std::numeric_limits<double>::denorm_min());
  return p;
}

// A size is summed in doubles, so where it falls below about 2^-1000 its
// last bits, and so the multiplier's, are lost to the subnormal range;
// such problems are held to finite results only, and their worst error is
// reported with the others.
constexpr double kNormalSize = 0x1p-1000;
constexpr double kBound = 0x1p16;  // eps * max(x)

TEST(ProjectElasticNetRange, MatchesTheWideProjection) {
  if (!kWideIsWider) GTEST_SKIP() << "long double is no wider than double here";
  std::mt19937_64 rng(15280);
  // The worst error, as a multiple of eps * max(x), by the magnitude of x.
  struct Range {
    const char* name;
    int below;  // x is drawn at a scale under 2^below
    double worst = 0.0;
    std::string at;
  } ranges[] = {{"subnormal x", -1022},
                {"tiny x", -100},
                {"ordinary x", 100},
                {"large x", 500},
                {"huge x", 1 << 20}};
  Range subnormal_size{"subnormal size", 0};
  for (int trial = 0; trial < 1500; ++trial) {
    const Problem p = draw(rng);
    const std::int32_t n = static_cast<std::int32_t>(p.x.size());
    std::vector<double> proj(p.x.size());
    std::int32_t iters = -1;
    project_elastic_net(p.x.data(), n, p.alpha, p.radius, proj.data(), &iters);

    const WideProjection ref{p.x, p.alpha, p.radius};
    const Wide mu = ref.multiplier();
    const double top = *std::max_element(p.x.begin(), p.x.end());
    const Wide size = wide_size(p.x, p.alpha);
    const bool normal = size >= kNormalSize && p.radius >= kNormalSize;
    Range& range = !normal ? subnormal_size
                           : *std::find_if(std::begin(ranges), std::end(ranges),
                                           [&](const Range& r) { return p.scale < r.below; });
    char what[200];
    std::snprintf(what, sizeof what, "trial %d (%s, n %d, alpha %a, radius %a)", trial,
                  p.kind.c_str(), n, p.alpha, p.radius);
    bool changed = false;
    for (std::size_t i = 0; i < p.x.size(); ++i) {
      ASSERT_TRUE(std::isfinite(proj[i])) << what << ", entry " << i;
      changed |= proj[i] != p.x[i];
      const Wide exact = ref.entry(i, mu);
      const double multiple = static_cast<double>(std::fabs(proj[i] - exact) / (Wide{kEps} * top));
      if (normal) ASSERT_TRUE(multiple < kBound) << what << ", entry " << i << ": " << multiple;
      if (multiple > range.worst) {
        range.worst = multiple;
        range.at = std::string(what) + ", entry " + std::to_string(i);
      }
    }
    // Well outside the ball, x never comes back as it was.
    if (normal && size > 2 * Wide{p.radius}) ASSERT_TRUE(changed) << what;
  }
  for (const Range& r : ranges) {
    std::printf("%-14s worst %.3g eps of max(x), at %s\n", r.name, r.worst, r.at.c_str());
  }
  std::printf("%-14s worst %.3g eps of max(x), at %s\n", subnormal_size.name, subnormal_size.worst,
              subnormal_size.at.c_str());
}

}  // namespace
