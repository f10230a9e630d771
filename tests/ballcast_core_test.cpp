// The projection on plain arrays: fixed cases compared as bits, seeded random
// vectors against the literal form (and, where a pass is mended, against the
// wide iteration), and for vectors without negative entries against the
// projection found independently by bisection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "literal_cores.h"
#include "project_elastic_net.h"
#include "projection_checks.h"
#include "stop_after.h"
#include "test_helpers.h"
#include "wide_projection.h"

namespace {

using test_helpers::kInf;
using test_helpers::kNaN;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

std::uint64_t bits(double v) { return test_helpers::bits_of(v); }

struct Result {
  std::vector<double> proj;
  std::int32_t iters;
};

Result run(const std::vector<double>& x, double alpha, double radius) {
  Result r{std::vector<double>(x.size(), -7.0), -7};
  project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius, r.proj.data(),
                      &r.iters);
  return r;
}

Result run_literal(const std::vector<double>& x, double alpha, double radius) {
  Result r{std::vector<double>(x.size(), -7.0), -7};
  literal_project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius,
                              r.proj.data(), &r.iters);
  return r;
}

// Bit for bit, except that an expected NaN asks for any NaN.
void expect_same(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "entry " << i << ": " << got[i];
    } else {
      EXPECT_EQ(bits(got[i]), bits(expected[i]))
          << "entry " << i << ": " << got[i] << " expected " << expected[i];
    }
  }
}

// Whether the literal form gives a case's bits too, or a mend departs from it.
enum class Form { kLiteral, kMended };

struct Case {
  std::string name;
  std::vector<double> x;
  double alpha, radius;
  std::vector<double> proj;
  std::int32_t iters;
  Form form = Form::kLiteral;
};

// Test names and failure reports show the case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Projection : public ::testing::TestWithParam<Case> {};

TEST_P(Projection, GivesTheseBits) {
  const Case& c = GetParam();
  const Result r = run(c.x, c.alpha, c.radius);
  expect_same(r.proj, c.proj);
  EXPECT_EQ(r.iters, c.iters);
  if (c.form == Form::kLiteral) {
    const Result literal = run_literal(c.x, c.alpha, c.radius);
    expect_same(literal.proj, c.proj);
    EXPECT_EQ(literal.iters, c.iters);
  } else if (kWideIsWider) {
    const WideIteration::Result wide = WideIteration{c.x, c.alpha, c.radius}.run();
    EXPECT_LE(wide_distance(c.x, wide, r.proj.data()), kMendedWithin);
  }
}

const double kBelowOne = std::nextafter(1.0, 0.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, Projection,
    ::testing::Values(
        Case{"InsideIsCopied", {0.1, 0.2}, 0.5, 1, {0.1, 0.2}, 0},
        Case{"NegativeEntrySurvivesInside", {-0.5}, 0.5, 1, {-0.5}, 0},
        Case{"CopyKeepsEveryBit", {-0.0, -0.5, 0.25}, 0.5, 1, {-0.0, -0.5, 0.25}, 0},
        Case{"SizeJustBelowRadiusIsCopied", {1.0}, 0.5, std::nextafter(1.0, 2.0), {1.0}, 0},
        Case{"SizeAtRadiusIsProjected", {1.0, -0.0}, 0.5, 1, {1.0, 0.0}, 0},
        // At the radius the closed form's mu is -0 exactly, whatever alpha:
        // kept even where m alpha is subnormal, it gives -0 the +0 of
        // -0 - -0, where a mend would carry the sign.
        Case{"SubnormalAlphaAtTheRadiusKeepsTheClosedForm",
             {1.0, -0.0},
             kDenormMin,
             1,
             {1.0, 0.0},
             0},
        Case{"ClosedFormOnly", {4.0}, 0.5, 1, {1.0}, 0},
        Case{"TwoRefinements", {2.0, 0.5, 0.0}, 0.25, 1, {1.0, 0.0, 0.0}, 2},
        Case{"TwoRefinementsReversed", {0.0, 0.5, 2.0}, 0.25, 1, {0.0, 0.0, 1.0}, 2},
        Case{"LastPassFindsNoneActive", {-10.0}, 0.5, 1, {0.0}, 1},
        Case{"RemainingEntryMovesUp", {-3.0, 0.9}, 0.5, 1, {0.0, 1.0}, 1},
        Case{"AllRemoved", {-10.0, 0.5}, 0.5, 1, {0.0, 0.0}, 1},
        Case{"NaNEntry", {kNaN, 1.0}, 0.5, 1, {kNaN, kNaN}, 0},
        Case{"NaNAlpha", {1.0, 2.0}, kNaN, 1, {kNaN, kNaN}, 0},
        Case{"NaNRadius", {1.0, 2.0}, 0.5, kNaN, {kNaN, kNaN}, 0},
        Case{"PlusInfinityEntry", {kInf, 1.0}, 0.5, 1, {kNaN, kNaN}, 0},
        Case{"MinusInfinityEntry", {-kInf, 1.0}, 0.5, 1, {kNaN, kNaN}, 0},
        Case{"InfiniteRadiusCopies", {3.0, -1.0}, 0.5, kInf, {3.0, -1.0}, 0},
        Case{"InfiniteRadiusCopiesAnOverflowingSize",
             {1e200, -1.0},
             0.5,
             kInf,
             {1e200, -1.0},
             0,
             Form::kMended},
        // An infinite entry has an infinite size too, but no projection.
        Case{"InfiniteEntryInAnInfiniteRadius", {kInf, 1.0}, 0.5, kInf, {kNaN, kNaN}, 0},
        Case{"Empty", {}, 0.5, 1, {}, 0},
        // Either side of where m - h keeps 16 bits (1.14 and 0.96 times
        // m 2^-16): the closed form's bits, then the mend's exact 1.
        Case{"CancellationJustShortOfTheMend",
             {0x1.0001b43526528p+0},
             0.5,
             1,
             {0x1.0000000000002p+0},
             0},
        Case{
            "CancellationJustPastTheMend", {0x1.0001711947cfap+0}, 0.5, 1, {1.0}, 0, Form::kMended},
        // After a negative entry leaves, either side of where g = m + 2
        // alpha d falls below m 2^-16 (1.5 and 0.75 times): the closed form's
        // bits, then the mend's.
        Case{"NegativeLeavesJustShortOfTheMend",
             {-316.0, 1.0},
             0.5,
             0x1.7ffffffffffffp+15,
             {0.0, 0x1.3908fb61543b3p+8},
             1},
        Case{"NegativeLeavesJustPastTheMend",
             {-447.0, 1.0},
             0.5,
             0x1.7ffffffffffffp+16,
             {0.0, 0x1.bae7c0ff2badap+8},
             1,
             Form::kMended},
        // Scaled passes: a huge negative entry leaves, and the pass after
        // it, below the radius, needs (1 - alpha) and h both scaled.
        Case{"ScaledPassAfterAHugeNegativeLeaves",
             {-0x1p506, 1.0},
             0.5,
             0x1p1010,
             {0.0, 0x1.6a09e667f3bcdp+505},
             1,
             Form::kMended},
        // A radius beyond 2^1000 alone calls for the scaling.
        Case{"RadiusBeyondTheScaleAloneScales",
             {-0x1p608, 0x1p184},
             0.75,
             0x1.8p1023,
             {0.0, 0x1.0000000000001p+512},
             1,
             Form::kMended}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Inputs where the closed form overflows or cancels away the multiplier:
// each result is the projection to within a few eps of max(x).
TEST(ProjectElasticNet, ProjectsWhereTheClosedFormFails) {
  if (!kWideIsWider) GTEST_SKIP() << "long double is no wider than double here";
  const struct {
    const char* what;
    std::vector<double> x;
    double alpha, radius;
  } cases[] = {
      // 2 alpha m d overflows: the closed form gave NaN.
      {"disc overflows", {0x1.931fbb5ede64dp+495}, 0x1.47ae147ae147bp-7, 0x1.6cf8c1bebcf62p+156},
      // The squares overflow, and so does the size.
      {"square overflows", {1e200, 1.0}, 0.5, 1},
      {"squares overflow", {1e300, 3e299, 0.0, 1e300}, 0.25, 1e-300},
      // m - h cancels: x came back unchanged, or 0, or 0.18 % too large.
      {"size 3.3 times the radius", {0x1.cd2b297d889bcp-54}, 0.5, 0x1.14b37f4b51f71p-56},
      {"multiplier lost", {0x1.b7cdfd9d7bdbbp-34}, 0x1.0c6f7a0b5ed8dp-20, 0x1.07e1fe91b0b70p-35},
      {"size 0.18 % over", {0x1.031ac5d194e34p-1}, 0x1.0c6f7a0b5ed8dp-20, 0x1.5798ee2308c3ap-27},
      // 1 solves the one-entry equation exactly; the closed form gave 6e-8 more.
      {"alpha near zero", {3.0, 1.0}, 1e-9, 1},
      // m alpha underflows: the closed form gave 0 / 0, inf * 0, and a
      // multiplier beyond the largest double.
      {"subnormal alpha, size at the radius", {2.0}, kDenormMin, 2.0},
      {"subnormal alpha, mu overflows",
       {0x1.0e07fe8e0e0ep+1023},
       0x0.0e07f7fp-1022,
       0x1.0c6f7a0b5ed8dp-20},
      {"subnormal alpha, largest double",
       {0x1.b6b7b767b7b7bp+952, 0x0.0f10000087b7bp-1022, kMax, 0x1.b7a00007b7b7bp-1016},
       kDenormMin,
       0x1.0c6f7a0b5ed8dp-20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run(c.x, c.alpha, c.radius);
    const std::vector<double> exact = WideProjection{c.x, c.alpha, c.radius}.projection();
    const double top = *std::max_element(c.x.begin(), c.x.end());
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      EXPECT_TRUE(std::isfinite(r.proj[i]));
      EXPECT_TRUE(std::fabs(r.proj[i] - exact[i]) <= 4 * kEps * top)
          << "entry " << i << ": " << r.proj[i] << " vs " << exact[i];
    }
  }
}

TEST(ProjectElasticNet, AlphaNearOneIsTheEuclideanBall) {
  const Result r = run({3.0, 4.0}, 1 - 1e-9, 1);
  EXPECT_EQ(r.iters, 0);
  const double ball[] = {0.6, 0.8};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(r.proj[i] <= ball[i] && ball[i] - r.proj[i] < 1e-9) << r.proj[i];
  }
}

TEST(ProjectElasticNet, NoEntriesTouchesNothing) {
  for (std::int32_t n : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    for (double radius : {1.0, kNaN, 0.0}) {
      std::int32_t iters = -7;
      project_elastic_net(nullptr, n, 0.5, radius, nullptr, &iters);
      EXPECT_EQ(iters, 0) << "n = " << n << ", radius " << radius;
    }
  }
}

// Outside the domain the results are unspecified, but the arithmetic must
// stay defined: the undefined-behaviour sanitizer build runs these. Entries
// near the top of the range take the scaled form, whose exponent once
// summed ilogb's INT_MIN for an alpha of 0.
TEST(ProjectElasticNet, AnyAlphaAndRadiusIsDefinedBehaviour) {
  const std::vector<double> x = {0x1p1010, -0x1p900, 1.0, 0x1p-1070};
  for (const double alpha : {0.0, -0.0, 1.0, -1.0, 2.0, kDenormMin, kInf, -kInf, kNaN}) {
    for (const double radius : {0.0, -1.0, 1.0, kDenormMin, kMax, kInf, -kInf, kNaN}) {
      std::vector<double> proj(x.size());
      std::int32_t iters = -1;
      project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius, proj.data(),
                          &iters);
      EXPECT_TRUE(iters >= 0 && iters <= static_cast<std::int32_t>(x.size()))
          << "alpha " << alpha << ", radius " << radius;
    }
  }
}

// Vectors drawn to need projections and refinements: mixed signs, repeated
// values, signed zeros, and a few extreme magnitudes.
std::vector<double> random_vector(std::mt19937_64& rng, std::size_t n, bool nonnegative) {
  std::uniform_real_distribution<double> uniform(nonnegative ? 0.0 : -2.0, 3.0);
  std::uniform_int_distribution<int> kind(0, 19);
  std::vector<double> x(n);
  for (double& v : x) {
    switch (nonnegative ? kind(rng) % 16 : kind(rng)) {
      case 0:
        v = 0.0;
        break;
      case 1:
        v = 0.5;
        break;
      case 2:
        v = 1e-300;
        break;
      case 16:
        v = -0.0;
        break;
      case 17:
        v = -1e-12;
        break;
      case 18:
        v = -50.0;
        break;
      default:
        v = uniform(rng);
    }
  }
  return x;
}

// Tiny alphas and entries mend some passes: those are held to the wide
// iteration instead.
TEST(ProjectElasticNet, AgreesWithTheLiteralFormOrMendsSoundly) {
  std::mt19937_64 rng(7031);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double alphas[] = {1e-9, 0.001, 0.25, 0.5, 0.9, kBelowOne};
  for (int trial = 0; trial < 4000; ++trial) {
    const std::size_t n = rng() % 50;
    const std::vector<double> x = random_vector(rng, n, trial % 3 == 0);
    const double alpha = trial % 2 ? alphas[rng() % 6] : unit(rng);
    const double radius = 0.01 + 5.0 * unit(rng);
    const Result r = run(x, alpha, radius);
    const Departure d = departure_from_literal(x, alpha, radius, r.proj.data(), r.iters);
    ASSERT_TRUE(literal_or_sound_mend(d)) << "trial " << trial << ": " << d.distance << " eps";
  }
}

double size_of(const std::vector<double>& v, double alpha) {
  double s = 0.0;
  for (double e : v) s += alpha * e * e + (1 - alpha) * e;
  return s;
}

// Entries of order 0.01 and up with alpha from 0.01 up lose few bits of the
// multiplier to cancellation: there the closed form stands, to the bit. In
// half the trials some entries are negative, so that passes after they
// leave have active entries whose size is below the radius (d < 0).
TEST(ProjectElasticNet, CommonUseKeepsTheClosedFormsBits) {
  std::mt19937_64 rng(1222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = 1 + rng() % 200;
    std::vector<double> x(n);
    for (double& v : x) v = rng() % 4 == 0 ? 0.0 : 0.01 + 10.0 * unit(rng);
    const double alpha = 0.01 + 0.98 * unit(rng);
    const double radius = 1e-3 + size_of(x, alpha) * unit(rng);
    if (trial % 2 == 1) {
      for (double& v : x) v = rng() % 3 == 0 ? -v : v;
    }
    const Result closed_form = run_literal(x, alpha, radius);
    const Result r = run(x, alpha, radius);
    ASSERT_EQ(r.iters, closed_form.iters) << "trial " << trial;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(bits(r.proj[i]), bits(closed_form.proj[i])) << "trial " << trial << " entry " << i;
    }
  }
}

// The nearest point of { w >= 0, size(w) <= radius } to an x >= 0, found
// without the closed form: w(mu) = max(0, (x - mu (1 - alpha) / 2) / (1 + mu alpha))
// and its size falls as mu grows, so bisect on mu for the size at the radius.
std::vector<double> bisected_projection(const std::vector<double>& x, double alpha, double radius) {
  if (size_of(x, alpha) <= radius) return x;
  auto w = [&](double mu) {
    std::vector<double> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      v[i] = std::max(0.0, (x[i] - mu * (1 - alpha) / 2) / (1 + mu * alpha));
    }
    return v;
  };
  double lo = 0.0, hi = 1.0;
  while (size_of(w(hi), alpha) > radius) hi *= 2;
  for (int step = 0; step < 200; ++step) {
    const double mid = 0.5 * (lo + hi);
    (size_of(w(mid), alpha) > radius ? lo : hi) = mid;
  }
  return w(0.5 * (lo + hi));
}

TEST(ProjectElasticNet, IsTheNearestPointForNonnegativeVectors) {
  // Rounding in the closed form and in the bisection both stay far below this.
  const double tolerance = 1e-9;
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 500; ++trial) {
    const std::size_t n = 1 + rng() % 40;
    const std::vector<double> x = random_vector(rng, n, true);
    const double alpha = 0.05 + 0.9 * unit(rng);
    const double radius = 0.05 + 3.0 * unit(rng);
    const Result r = run(x, alpha, radius);
    const std::vector<double> nearest = bisected_projection(x, alpha, radius);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::fabs(r.proj[i] - nearest[i]) < tolerance)
          << "trial " << trial << " entry " << i << ": " << r.proj[i] << " vs " << nearest[i];
    }
  }
}

}  // namespace

namespace {

// Only projections of 65536 entries or more ask the check (smaller ones,
// as of a matrix's columns, are asked about by their caller between
// them): on that count and one step either side, projected and copied.
TEST(ProjectElasticNet, AsksFromSixtyFiveThousandFiveHundredAndThirtySixEntries) {
  for (const std::int32_t n : {65535, 65536, 65537}) {
    for (const double radius : {1.0, 1e300}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", radius " + std::to_string(radius));
      std::vector<double> x(static_cast<std::size_t>(n));
      for (std::int32_t i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = (i % 97) / 97.0;
      Result r{std::vector<double>(x.size()), -7};
      StopAfter never(0);
      project_elastic_net(x.data(), n, 0.5, radius, r.proj.data(), &r.iters, StopAfter::check,
                          &never);
      EXPECT_EQ(never.asked.load() > 0, n >= 65536);
    }
  }
}

// Four million entries crowded just below 1, with a tiny alpha and radius:
// a dozen passes or so, each sweeping millions.
TEST(ProjectElasticNet, StopsAtTheCheckThatSaysSo) {
  const std::int32_t n = 4000000;
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i)
    x[static_cast<std::size_t>(i)] = std::pow((i + 1.0) / n, 1e-4);
  const double alpha = 1e-6;
  const double radius = 3e-10;
  const Result plain = run(x, alpha, radius);
  ASSERT_GT(plain.iters, 3);
  // A check that never says stop changes no bit, and is asked in every
  // pass and within its sweep: at least once for each million entries swept.
  StopAfter never(0);
  Result checked{std::vector<double>(x.size()), -7};
  project_elastic_net(x.data(), n, alpha, radius, checked.proj.data(), &checked.iters,
                      StopAfter::check, &never);
  EXPECT_EQ(checked.iters, plain.iters);
  EXPECT_TRUE(test_helpers::same_bits(checked.proj, plain.proj));
  EXPECT_GE(never.asked.load(), 2 * (n >> 20));
  for (const long k : {1L, 2L, 3L, 7L}) {
    StopAfter stop(k);
    Result r{std::vector<double>(x.size()), -7};
    project_elastic_net(x.data(), n, alpha, radius, r.proj.data(), &r.iters, StopAfter::check,
                        &stop);
    EXPECT_EQ(stop.asked.load(), k);
  }
}

}  // namespace

namespace {

// The sweeps that are not passes ask the check too: the copy of an x inside
// the ball, and the writing of the result (zeros for every entry that left,
// nearly all of them here). So a check that never says stop is asked at
// least once a million entries in each sweep of every entry: the size and
// the copy; or the size, the first two passes and the result (the passes
// alone ask 11 times, the result 3 more). Told to stop at its k-th question, for every k up to
// all of them and one more, the call asks no more.
TEST(ProjectElasticNet, CopyAndResultAskTheCheckToo) {
  const std::int32_t n = 4000000;
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = static_cast<double>(i * 7919LL % n) / n;
  }
  const struct {
    const char* name;
    double radius;
    long sweeps;  // the sweeps of every entry that must each ask
  } cases[] = {{"copied", 1e300, 2}, {"nearly all leave", 1.0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result plain = run(x, 0.5, c.radius);
    StopAfter never(0);
    Result checked{std::vector<double>(x.size()), -7};
    project_elastic_net(x.data(), n, 0.5, c.radius, checked.proj.data(), &checked.iters,
                        StopAfter::check, &never);
    EXPECT_EQ(checked.iters, plain.iters);
    EXPECT_TRUE(test_helpers::same_bits(checked.proj, plain.proj));
    const long all = never.asked.load();
    EXPECT_GE(all, c.sweeps * (n >> 20));
    for (long k = 1; k <= all + 1; ++k) {
      StopAfter stop(k);
      Result r{std::vector<double>(x.size()), -7};
      project_elastic_net(x.data(), n, 0.5, c.radius, r.proj.data(), &r.iters, StopAfter::check,
                          &stop);
      EXPECT_EQ(stop.asked.load(), std::min(k, all)) << "k = " << k;
    }
  }
}

}  // namespace
