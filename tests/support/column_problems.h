// Matrices for the tests of ballcast_columns, its core's and its entry
// point's: seeded columns of every kind the projection meets, and each
// column's result from ballcast's core alone to compare with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "project_columns.h"
#include "project_elastic_net.h"
#include "test_helpers.h"

namespace column_problems {

using test_helpers::kInf;
using test_helpers::kNaN;

using test_helpers::same_results;

// A seeded matrix whose columns cover what the projection meets: random
// signs, columns inside the ball, columns needing many passes, NaN and
// infinite entries, and the ranges where the closed form would overflow or
// cancel (huge entries, a tiny alpha, a huge negative entry that leaves
// the rest far inside the radius, entries near the top of the range), and
// sizes that overflow inside an infinite radius; a size exactly equal to
// the radius, and a radius whose double overflows.
struct Matrix {
  std::int32_t rows, cols;
  std::vector<double> x, radius;
  double alpha;
};

inline Matrix seeded(std::uint64_t seed, std::int32_t rows, std::int32_t cols, double alpha) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Matrix m{rows, cols, {}, {}, alpha};
  for (std::int32_t j = 0; j < cols; ++j) {
    const int kind = static_cast<int>(rng() % 12);
    double radius = 0.1 + 3.0 * unit(rng);
    for (std::int32_t i = 0; i < rows; ++i) {
      double v = unit(rng);
      switch (kind) {
        case 0:
          v = 4.0 * v - 1.0;
          break;  // random signs
        case 1:
          v *= 1e-3;
          break;  // inside the ball
        case 2:
          v = std::pow((i + 1.0) / rows, 1e-4);
          break;  // many passes
        case 3:
          v = i == rows / 2 ? kNaN : v;
          break;  // a NaN entry
        case 4:
          v = i == 0 ? (rng() % 2 ? kInf : -kInf) : v;
          break;  // an infinity
        case 5:
          v = std::ldexp(v, 1000);
          break;  // beyond 2^1000
        case 6:
          v = v > 0.5 ? 1e200 * v : -v;
          break;  // overflowing size
        case 7:
          v = i == 0 ? -1e14 : 1e3 * v;
          break;  // the negative leaves, the rest far inside
        case 8:
          v = 1e200 * v;
          break;  // overflowing size, infinite radius
        case 9:
          v = 1e304 * v;
          break;  // near the top: with a subnormal alpha, m alpha is subnormal
        case 10:
          v = std::floor(8.0 * v) - 2.0;
          break;  // whole numbers, the size below taken as the radius
        default:
          v = 0x1p511 * (1.0 + v);
          break;  // squares near 2^1023, with a radius there
      }
      m.x.push_back(v);
    }
    if (kind == 10) {
      // The size as the projection forms it, in row order.
      double size = 0.0;
      for (std::int32_t i = 0; i < rows; ++i) {
        const double v = m.x[m.x.size() - rows + i];
        size = size + (((v * alpha) * v) + (v * (1.0 - alpha)));
      }
      radius = size > 0.0 ? size : 1.0;
    }
    if (kind == 2) radius = 3e-10;
    if (kind == 5) radius = std::ldexp(radius, 1000);
    if (kind == 7) radius = 1e27;
    if (kind == 8) radius = kInf;
    if (kind == 11) radius = std::nextafter(0x1p1023, rng() % 2 ? kInf : 0.0);
    m.radius.push_back(radius);
  }
  return m;
}

struct Result {
  std::vector<double> proj;
  std::vector<std::int32_t> iters;
};

inline Result by_columns(const Matrix& m, bool per_column, int threads) {
  Result r{std::vector<double>(m.x.size(), -7.0), std::vector<std::int32_t>(m.cols, -7)};
  project_elastic_net_columns(m.x.data(), m.rows, m.cols, m.alpha, m.radius.data(), per_column,
                              r.proj.data(), r.iters.data(), threads);
  return r;
}

inline Result one_by_one(const Matrix& m, bool per_column) {
  Result r{std::vector<double>(m.x.size()), std::vector<std::int32_t>(m.cols)};
  for (std::int32_t j = 0; j < m.cols; ++j) {
    const std::vector<double> column(m.x.begin() + j * m.rows, m.x.begin() + (j + 1) * m.rows);
    std::vector<double> proj(column.size());
    project_elastic_net(column.data(), m.rows, m.alpha, m.radius[per_column ? j : 0], proj.data(),
                        &r.iters[j]);
    std::copy(proj.begin(), proj.end(), r.proj.begin() + j * m.rows);
  }
  return r;
}

}  // namespace column_problems
