// The projection right across the double range, against a reference of our
// own that knows nothing of the closed form: the multiplier found by
// bisection in wider precision, with the entries that it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "project_elastic_net.h"
#include "projection_checks.h"
#include "test_helpers.h"
#include "wide_projection.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Problem {
  std::string kind;
  int scale;
  std::vector<double> x;
  double alpha, radius;
};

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

// Whether a projection has the literal form's passes and bits or, where it
// departs from them, is a sound mend (for normal sizes and radii; below,
// the callers ask for finite results only).
::testing::AssertionResult literal_bits_or_a_sound_mend(const std::vector<double>& x, double alpha,
                                                        double radius,
                                                        const std::vector<double>& proj,
                                                        std::int32_t iters) {
  const Departure d = departure_from_literal(x, alpha, radius, proj.data(), iters);
  if (literal_or_sound_mend(d)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "departs from the literal form, " << d.distance << " eps from the wide iteration";
}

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
    // And the literal form's bits, unless a mend did better.
    ASSERT_TRUE(literal_bits_or_a_sound_mend(p.x, p.alpha, p.radius, proj, iters)) << what;
  }
  for (const Range& r : ranges) {
    std::printf("%-14s worst %.3g eps of max(x), at %s\n", r.name, r.worst, r.at.c_str());
  }
  std::printf("%-14s worst %.3g eps of max(x), at %s\n", subnormal_size.name, subnormal_size.worst,
              subnormal_size.at.c_str());
}

using test_helpers::from_bits;

// How far the projection is from the wide iteration (see wide_distance).
struct Distance {
  double multiple = 0.0;
  int passes = -1, wide_passes = -1;
  std::size_t worst_entry = 0;
};

Distance from_wide_iteration(const std::vector<double>& x, double alpha, double radius) {
  std::vector<double> proj(x.size());
  Distance d;
  project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius, proj.data(),
                      &d.passes);
  const WideIteration::Result ref = WideIteration{x, alpha, radius}.run();
  d.wide_passes = ref.passes;
  d.multiple = wide_distance(x, ref, proj.data(), &d.worst_entry);
  return d;
}

// Inputs that the closed form once got wrong: a pass whose active entries
// have a size far below the radius, after negative entries left (mu < 0,
// where m + 2 alpha d and 1 + mu alpha cancel), and a tiny alpha beside
// huge entries (where m / sigma^2 underflowed). Each within 2^16 eps of the
// largest magnitude of the wide iteration, and finite.
TEST(ProjectElasticNetRange, OnceWrongInputsMatchTheWideIteration) {
  if (!kWideIsWider) GTEST_SKIP() << "long double is no wider than double here";
  struct Case {
    const char* name;
    std::vector<double> x;
    double alpha, radius, expected_last;
  };
  const Case cases[] = {
      {"negatives leave, size 1e23 times below the radius",
       {from_bits(0xd611012cb4dd32c3u), -0.0, -0.0, from_bits(0x531f6b0f092959c7u)},
       from_bits(0x3fb999999999999au),
       from_bits(0x6ad4ee5d2f7a6c3bu),
       6.4807406984078602e+103},
      {"[-1e14; 1000] in a radius of 1e27", {-1e14, 1000}, 0.5, 1e27, 44721359549995.297},
      {"[-1e10; 1000] in a radius of 1e19", {-1e10, 1000}, 0.5, 1e19, 4472135954.5},
      {"least alpha, x 1e200, radius 1e199",
       {from_bits(0x6974e718d7d7625au)},
       from_bits(0x0000000000000001u),
       from_bits(0x6940b8e0acac4eafu),
       1e199},
      {"least alpha, two entries equal to the radius",
       {from_bits(0x7f423a516e82d9bau), from_bits(0x7f423a516e82d9bau)},
       from_bits(0x0000000000000001u),
       from_bits(0x7f423a516e82d9bau),
       from_bits(0x7f423a516e82d9bau) / 2},
      {"alpha 1e-300 beside entries of 1e307",
       {from_bits(0x7fe1ccf385ebc8a0u), from_bits(0x7fe1ccf385ebc8a0u)},
       from_bits(0x01a56e1fc2f8f359u),
       from_bits(0x7feab36d48e1acf0u),
       8.6597540522781428e+303},
      // m alpha subnormal: the closed form's shift had lost bits, and
      // x - shift cancelled them up to 2.16e5 eps.
      {"subnormal alpha, x 6e307, radius 3e305",
       {from_bits(0x7fd61d4020b7e0aeu)},
       from_bits(0x0000000673c39647u),
       from_bits(0x7f59b6c3c64a3d8fu),
       2.8213955241008704e+305},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Distance d = from_wide_iteration(c.x, c.alpha, c.radius);
    EXPECT_TRUE(d.multiple < kBound) << d.multiple << " eps at entry " << d.worst_entry;
    EXPECT_EQ(d.passes, d.wide_passes);
    std::vector<double> proj(c.x.size());
    std::int32_t iters = -1;
    project_elastic_net(c.x.data(), static_cast<std::int32_t>(c.x.size()), c.alpha, c.radius,
                        proj.data(), &iters);
    EXPECT_TRUE(std::fabs(proj.back() - c.expected_last) <= 1e-12 * c.expected_last) << proj.back();
  }
}

// Problems drawn around the edges of the mended forms: sizes and radii
// about 2^1000, where passes are scaled; a tiny alpha beside huge entries,
// where the multiplier nears 2^1000 or m / sigma^2 underflows; huge
// negative entries that leave beside positive ones, so that the largest
// entry of a scaled pass is among the active ones only; and sizes a hair
// above the radius, where m - h cancels. Everywhere the literal form's bits
// and passes, or a mended pass within 4 eps of the wide iteration.
TEST(ProjectElasticNetRange, AtTheEdgesOfTheMendedFormsLiteralBitsOrSoundMends) {
  std::mt19937_64 rng(881);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const std::size_t n = 1 + rng() % 6;
    const int kind = trial % 3;
    std::vector<double> x(n);
    double alpha = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double u = 0.5 + unit(rng);
      if (kind == 0) x[i] = std::ldexp(u, 480 + static_cast<int>(rng() % 44));
      if (kind == 1) x[i] = std::ldexp(u, 900 + static_cast<int>(rng() % 123));
      if (kind == 2) {
        x[i] = i % 2 ? std::ldexp(u, 960 + static_cast<int>(rng() % 50))
                     : -std::ldexp(u, 1000 + static_cast<int>(rng() % 23));
      }
    }
    if (kind == 1) {
      alpha = std::ldexp(1.0 + unit(rng), -1074 + static_cast<int>(rng() % 200));
    } else {
      const double a = log_uniform(1e-12, 0.5);
      alpha = rng() % 2 ? a : 1.0 - a;
    }
    const Wide size = wide_size(x, alpha);
    const double share =
        rng() % 2 ? 1.0 - std::ldexp(1.0, -static_cast<int>(rng() % 50)) : log_uniform(1e-30, 1.0);
    double radius = static_cast<double>(std::min(std::fabs(size) * share, Wide{DBL_MAX}));
    if (rng() % 4 == 0) radius = std::ldexp(0.5 + unit(rng), 995 + static_cast<int>(rng() % 29));
    if (!(radius > 0.0)) continue;
    std::vector<double> proj(n);
    std::int32_t iters = -1;
    project_elastic_net(x.data(), static_cast<std::int32_t>(n), alpha, radius, proj.data(), &iters);
    char what[160];
    std::snprintf(what, sizeof what, "trial %d (kind %d, n %zu, alpha %a, radius %a, x0 %a)", trial,
                  kind, n, alpha, radius, x[0]);
    ASSERT_TRUE(literal_bits_or_a_sound_mend(x, alpha, radius, proj, iters)) << what;
  }
}

// Scaling by a power of two is exact while nothing leaves the normal range,
// so the choice of sigma shows in the bits only where it would push small
// entries into the subnormal range. These inputs are built so that it does;
// their bits are pinned, and each is held to the wide iteration.
TEST(ProjectElasticNetRange, TheScaleFollowsTheActiveEntriesOnly) {
  struct Case {
    const char* name;
    std::vector<double> x;
    double alpha, radius;
    std::vector<double> proj;
    std::int32_t iters;
    double within = kBound;  // eps of the largest magnitude
  };
  const Case cases[] = {
      // A huge negative entry makes the closed-form pass scaled, and its
      // shift removes every entry; the next pass has none left.
      {"huge negative leaves, radius 2^1010", {-0x1.8p1023, 1.0, 0.5}, 0.5, 0x1p1010, {0, 0, 0}, 1},
      {"huge negative leaves, tiny alpha",
       {-0x1.8p1023, 3.0, 2.0, 1.0},
       0x1p-1000,
       0x1p1005,
       {0, 0, 0, 0},
       1},
      // Sizes that overflow: the pass is scaled, or its squares overflow.
      {"entries near the largest double",
       {0x1.fp1023, 0x1.8p1023},
       0.5,
       0x1p1000,
       {0x1.1e45c68ebb94fp+500, 0x1.bb42bfd4bf5a4p+499},
       0},
      {"entries of 2^1000 and 1",
       {0x1p1000, 1.0, 0x1p-60},
       0.75,
       3.0,
       {0x1.d71ba83499c32p+0, 0, 0},
       1},
      // Nothing large, a mended pass: it is not scaled at all, since even
      // sigma = 2 would drop the last bits of subnormal entries (the
      // scaled form lands 18 eps off here, the unscaled one within 1).
      {"subnormal entries and radius, size just above it",
       {0x0.36c201342d048p-1022, 0x0.366a66f219b7ep-1022},
       0x1.bde95e031b527p-2,
       0x0.3da1fa82f8919p-1022,
       {0x0.36c201341e14cp-1022, 0x0.366a66f20ac82p-1022},
       0,
       kMendedWithin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t n = static_cast<std::int32_t>(c.x.size());
    std::vector<double> proj(c.x.size());
    std::int32_t iters = -1;
    project_elastic_net(c.x.data(), n, c.alpha, c.radius, proj.data(), &iters);
    EXPECT_EQ(iters, c.iters);
    for (std::size_t i = 0; i < proj.size(); ++i) {
      EXPECT_EQ(test_helpers::bits_of(proj[i]), test_helpers::bits_of(c.proj[i])) << proj[i];
    }
    if (kWideIsWider) {
      const Distance d = from_wide_iteration(c.x, c.alpha, c.radius);
      EXPECT_TRUE(d.multiple < c.within) << d.multiple;
    }
  }
}

// Random signs across magnitudes, and huge negative entries beside small
// positive ones: nothing comes out non-finite where the wide iteration is
// finite, and, for normal sizes and radii, every entry is within 2^16 eps
// of the largest magnitude. Prints the worst.
TEST(ProjectElasticNetRange, RandomSignsMatchTheWideIteration) {
  if (!kWideIsWider) GTEST_SKIP() << "long double is no wider than double here";
  std::mt19937_64 rng(2027);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  double worst = 0.0;
  std::string at;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = 1 + rng() % 40;
    const int scale = -300 + static_cast<int>(rng() % 760);  // 2^-300 up to 2^460
    const bool huge_negatives = trial % 3 == 0;
    std::vector<double> x(n);
    for (double& v : x) {
      v = std::ldexp(unit(rng) * 2.0 - 1.0, scale);
      if (huge_negatives) v = rng() % 2 ? -std::ldexp(1.0 + unit(rng), scale + 40) : unit(rng);
    }
    const double a = log_uniform(1e-9, 0.5);
    const double alpha = rng() % 2 ? a : 1.0 - a;
    const Wide size = wide_size(x, alpha);
    if (!(size > 0)) continue;
    const double radius =
        static_cast<double>(std::min(size * Wide{log_uniform(1e-30, 1.0)}, Wide{DBL_MAX}));
    if (!(radius >= 0x1p-1000)) continue;
    char what[160];
    std::snprintf(what, sizeof what, "trial %d (n %zu, 2^%d, alpha %a, radius %a)", trial, n, scale,
                  alpha, radius);
    const Distance d = from_wide_iteration(x, alpha, radius);
    std::string values;
    for (double v : x) {
      char hex[32];
      std::snprintf(hex, sizeof hex, " %a", v);
      values += hex;
    }
    ASSERT_TRUE(d.multiple < kBound)
        << what << ": " << d.multiple << " eps at entry " << d.worst_entry << ", x" << values;
    if (d.multiple > worst) {
      worst = d.multiple;
      at = what;
    }
  }
  std::printf("random signs: worst %.3g eps of the largest magnitude, at %s\n", worst, at.c_str());
}

// The domain that the core states: alpha in (0, 1) and a radius above 0.
// Right at its edges, a finite x >= 0 gets finite entries, none below zero,
// within 2^16 eps of the wide iteration, wherever its size and the radius
// are normal doubles (below, in the subnormal range, nothing is promised).
TEST(ProjectElasticNetRange, EdgesOfTheDomain) {
  if (!kWideIsWider) GTEST_SKIP() << "long double is no wider than double here";
  const double least = std::numeric_limits<double>::denorm_min();
  const double below_one = std::nextafter(1.0, 0.0);
  const struct {
    double alpha, radius;
  } edges[] = {{least, 1.0},        {least, DBL_MAX},     {least, least},
               {below_one, 1.0},    {below_one, DBL_MAX}, {below_one, least},
               {below_one, 1e-300}, {0.5, least},         {0.5, DBL_MAX},
               {least, 1e-300},     {0x1p-1022, 1e300},   {below_one, 0x1p-1022}};
  const std::vector<std::vector<double>> vectors = {
      {1.0}, {3.0, 1.0, 0.0}, {1e300, 1e-300}, {DBL_MAX, DBL_MAX}, {1e-310, 2e-310}};
  for (const auto& e : edges) {
    for (const std::vector<double>& x : vectors) {
      char what[120];
      std::snprintf(what, sizeof what, "alpha %a, radius %a, x [%a ...]", e.alpha, e.radius, x[0]);
      SCOPED_TRACE(what);
      std::vector<double> proj(x.size());
      std::int32_t iters = -1;
      project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), e.alpha, e.radius,
                          proj.data(), &iters);
      const Wide size = wide_size(x, e.alpha);
      if (size >= 0x1p-1000 && e.radius >= 0x1p-1000) {
        for (double v : proj) EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << v;
        const Distance d = from_wide_iteration(x, e.alpha, e.radius);
        EXPECT_TRUE(d.multiple < kBound) << d.multiple;
      }
    }
  }
}

}  // namespace
