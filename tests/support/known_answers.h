// The problems of the known-answer table: every one drawn from a seed with
// nothing but the raw output of std::mt19937_64 (which the standard fixes)
// and exact arithmetic, so that each platform builds the same bits; and a
// digest of each result. tests/known_answers_make.cpp writes the table on
// x86-64, and every platform's known-answer test compares with it.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "selection_problems.h"
#include "test_helpers.h"

namespace known {

using test_helpers::kInf;
using test_helpers::kNaN;

// In [0, 1), from the top 53 bits.
inline double unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }
inline std::uint64_t below(std::mt19937_64& rng, std::uint64_t n) { return rng() % n; }
using test_helpers::from_bits;

// FNV-1a over 64-bit words, byte by byte from the low end, so that the
// digest is the same whatever the byte order. Every NaN is taken as one
// pattern: the sign and payload of a NaN made by arithmetic differ between
// processors (x86 makes 0xfff8..., ARM 0x7ff8...), and the results promise
// NaN, not which one.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325u;
  void word(std::uint64_t w) {
    for (int b = 0; b < 8; ++b) {
      h ^= (w >> (8 * b)) & 0xffu;
      h *= 0x100000001b3u;
    }
  }
  void value(double v) { word(v != v ? 0x7ff8000000000000u : test_helpers::bits_of(v)); }
};

struct Selection {
  std::string name;
  std::vector<double> scores, pairs;
};

struct Projection {
  std::string name;
  std::vector<double> x;
  double alpha, radius;
};

// ---- selections ----

inline Selection ties_and_specials(std::int32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const double scores[] = {0.0,
                           -0.0,
                           kNaN,
                           kInf,
                           -kInf,
                           0.5,
                           0.5,
                           0.25,
                           std::numeric_limits<double>::denorm_min(),
                           0x1.0000000000001p-1};
  const double labels[] = {kNaN, -kNaN, 0.0, -0.0, 1.5, 1.25, kInf, -kInf, 1.0, 2.0, 3.0};
  Selection s{"ties_and_specials/" + std::to_string(n), {}, {}};
  for (std::int32_t i = 0; i < n; ++i) {
    s.scores.push_back(below(rng, 3) ? scores[below(rng, 10)] : unit(rng));
    for (int e = 0; e < 2; ++e) {
      s.pairs.push_back(below(rng, 2) ? labels[below(rng, 11)]
                                      : static_cast<double>(below(rng, n / 4 + 2)));
    }
  }
  return s;
}

// Five candidates per keypoint, quantised scores (many ties).
inline Selection sparse_ties(std::int32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Selection s{"sparse_ties/" + std::to_string(n), {}, {}};
  for (std::int32_t i = 0; i < n; ++i) {
    s.scores.push_back(static_cast<double>(below(rng, 257)) / 256.0);
    s.pairs.push_back(i / 5);
    s.pairs.push_back(static_cast<double>(below(rng, n / 5 + 1)));
  }
  return s;
}

// Every candidate picked, scores falling: batches grow while full.
inline Selection all_picked(std::int32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Selection s{"all_picked/" + std::to_string(n), {}, {}};
  for (std::int32_t i = 0; i < n; ++i) {
    s.scores.push_back(unit(rng) + 0.5);
    s.pairs.push_back(i);
    s.pairs.push_back(-1.0 - i);
  }
  return s;
}

// First endpoints shared by rank blocks of 4096, 2048, ... down to 64.
inline Selection rank_blocks(std::int32_t n) {
  problems::Matches m = problems::rank_blocks(n);
  return Selection{"rank_blocks/" + std::to_string(n), std::move(m.scores), std::move(m.pairs)};
}

inline std::vector<Selection> selections() {
  std::vector<Selection> all;
  for (std::int32_t n : {1, 2, 7, 64, 65, 300, 5000}) all.push_back(ties_and_specials(n, 100 + n));
  for (std::int32_t n : {63, 64, 65, 1023, 1024, 1025, 4095, 4096, 4097, 65535, 65536, 65537}) {
    all.push_back(sparse_ties(n, 200 + n));
  }
  for (std::int32_t n : {4096, 65536, 140000}) all.push_back(all_picked(n, 300 + n));
  for (std::int32_t n : {20000, 70000}) all.push_back(rank_blocks(n));
  return all;
}

// ---- projections ----

inline std::vector<Projection> fixed_projections() {
  const double least = std::numeric_limits<double>::denorm_min();
  return {
      {"inside", {0.1, 0.2}, 0.5, 1.0},
      {"negative inside", {-0.5}, 0.5, 1.0},
      {"size equal to radius", {1.0, -0.0}, 0.5, 1.0},
      {"one entry", {4.0}, 0.5, 1.0},
      {"two refinements", {2.0, 0.5, 0.0}, 0.25, 1.0},
      {"all removed", {-10.0}, 0.5, 1.0},
      {"negative leaves", {-3.0, 0.9}, 0.5, 1.0},
      {"NaN entry", {kNaN, 1.0}, 0.5, 1.0},
      {"NaN alpha", {1.0, 2.0}, kNaN, 1.0},
      {"infinite entry", {-kInf, 1.0}, 0.5, 1.0},
      {"infinite radius", {1e200, -1.0}, 0.5, kInf},
      {"alpha near 0", {3.0, 1.0}, 1e-9, 1.0},
      {"alpha near 1", {3.0, 4.0}, 1.0 - 1e-9, 1.0},
      {"squares overflow", {1e200, 1.0}, 0.5, 1.0},
      {"huge and tiny radius", {1e300, 3e299}, 0.25, 1e-300},
      {"size 1e23 below the radius after negatives leave",
       {from_bits(0xd611012cb4dd32c3u), -0.0, -0.0, from_bits(0x531f6b0f092959c7u)},
       from_bits(0x3fb999999999999au),
       from_bits(0x6ad4ee5d2f7a6c3bu)},
      {"[-1e14 1000] in 1e27", {-1e14, 1000}, 0.5, 1e27},
      {"[-1e10 1000] in 1e19", {-1e10, 1000}, 0.5, 1e19},
      {"least alpha, 1e200",
       {from_bits(0x6974e718d7d7625au)},
       least,
       from_bits(0x6940b8e0acac4eafu)},
      {"least alpha, entries equal to the radius",
       {from_bits(0x7f423a516e82d9bau), from_bits(0x7f423a516e82d9bau)},
       least,
       from_bits(0x7f423a516e82d9bau)},
      {"alpha 1e-300 beside 1e307",
       {from_bits(0x7fe1ccf385ebc8a0u), from_bits(0x7fe1ccf385ebc8a0u)},
       from_bits(0x01a56e1fc2f8f359u),
       from_bits(0x7feab36d48e1acf0u)},
      {"huge negative leaves, radius 2^1010", {-0x1.8p1023, 1.0, 0.5}, 0.5, 0x1p1010},
      {"largest doubles", {DBL_MAX, DBL_MAX}, 0.5, 0x1p1000},
  };
}

// Entries crowded just below 1 with a tiny alpha and radius: each pass
// removes a slice of the smallest.
inline Projection many_passes(std::int32_t n) {
  Projection p{"many_passes/" + std::to_string(n), {}, 1e-6, 3e-10};
  for (std::int32_t i = 0; i < n; ++i) p.x.push_back(1.0 - (n - i) * 0x1p-30);
  return p;
}

// Entries of random sign and magnitude across the double range, with an
// alpha from 2^-1074 to just below 1 and a radius from tiny to near the size.
inline Projection across_the_range(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Projection p{"across_the_range/" + std::to_string(seed), {}, 0.5, 1.0};
  // One draw a statement: the order in which a call's arguments are
  // evaluated differs between compilers and targets.
  const auto scaled = [&](double lo, int exponent, std::uint64_t spread) {
    const double u = lo + unit(rng);
    const int down = static_cast<int>(below(rng, spread));
    return std::ldexp(u, exponent - down);
  };
  const std::size_t n = 1 + below(rng, 30);
  const int scale = -1000 + static_cast<int>(below(rng, 2020));
  const bool signs = below(rng, 2) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    double v = scaled(0.0, scale, 8);
    if (signs && below(rng, 3) == 0) v = -v;
    if (below(rng, 5) == 0) v = 0.0;
    p.x.push_back(v);
  }
  const int a = static_cast<int>(below(rng, 4));
  if (a == 0) {
    p.alpha = scaled(1.0, -1, 1073);
  } else if (a == 1) {
    p.alpha = 1.0 - scaled(1.0, -2, 52);
  } else {
    p.alpha = 0.05 + 0.9 * unit(rng);
  }
  p.radius = scaled(1.0, scale, 120);
  if (below(rng, 3) == 0) p.radius = scaled(1.0, 2 * scale - 2, 1);
  if (!(p.radius > 0.0)) p.radius = std::numeric_limits<double>::denorm_min();
  if (p.radius == kInf) p.radius = DBL_MAX;
  return p;
}

inline std::vector<Projection> projections() {
  std::vector<Projection> all = fixed_projections();
  for (std::int32_t n : {200, 2000}) all.push_back(many_passes(n));
  for (std::uint64_t seed = 1; seed <= 60; ++seed) all.push_back(across_the_range(seed));
  return all;
}

}  // namespace known
