// The k nearest rows and their scores as the module's help states them,
// pair by pair over every row, with nothing of the core's layouts, kernels
// or blocks: for the tests and the fuzzer to compare with.
#pragma once

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "nearest_candidates.h"

namespace candidate_reference {

struct Candidates {
  std::vector<double> x, c, d;
};

inline double entry(const DescriptorMatrix& m, std::int32_t i, std::int32_t j) {
  const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m.rows;
  switch (m.cls) {
    case DescriptorClass::float64:
      return static_cast<const double*>(m.data)[at];
    case DescriptorClass::float32:
      return static_cast<const float*>(m.data)[at];
    case DescriptorClass::uint8:
      break;
  }
  return static_cast<const std::uint8_t*>(m.data)[at];
}

// The distance as the help gives it: differing bits, or the root of the
// squared differences summed from the first column to the last.
inline double distance(const DescriptorMatrix& a, std::int32_t i, const DescriptorMatrix& b,
                       std::int32_t j, DescriptorMetric metric) {
  double sum = 0.0;
  for (std::int32_t col = 0; col < a.cols; ++col) {
    const double u = entry(a, i, col);
    const double v = entry(b, j, col);
    if (metric == DescriptorMetric::hamming) {
      sum += static_cast<double>(
          std::bitset<8>(static_cast<unsigned>(u) ^ static_cast<unsigned>(v)).count());
    } else {
      const double diff = u - v;
      const double square = diff * diff;
      sum = sum + square;
    }
  }
  return metric == DescriptorMetric::l2 ? std::sqrt(sum) : sum;
}

inline Candidates nearest(const DescriptorMatrix& a, const DescriptorMatrix& b,
                          const CandidateOptions& options) {
  const std::int32_t k = options.k;
  Candidates out;
  std::vector<double> dist(static_cast<std::size_t>(b.rows));
  std::vector<std::int32_t> order(static_cast<std::size_t>(b.rows));
  for (std::int32_t i = 0; i < a.rows; ++i) {
    for (std::int32_t j = 0; j < b.rows; ++j) dist[j] = distance(a, i, b, j, options.metric);
    std::iota(order.begin(), order.end(), 0);
    // By distance, NaN last; a stable sort keeps the lower row first on ties.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t u, std::int32_t v) {
      if (std::isnan(dist[u])) return false;
      return std::isnan(dist[v]) || dist[u] < dist[v];
    });
    const bool has_next = b.rows > k && !std::isnan(dist[order[k]]);
    const double dn = b.rows > k ? dist[order[k]] : 0.0;
    for (std::int32_t t = 0; t < k; ++t) {
      const double dt = dist[order[t]];
      double score;
      if (std::isnan(dt)) {
        score = 0.0;
      } else if (!has_next) {
        score = 1.0 / (1.0 + dt);
      } else {
        const double bound = options.ratio * dn;
        score = dt < bound ? 1.0 - dt / bound : 0.0;
      }
      out.x.push_back(score);
      out.c.push_back(i + 1.0);
      out.c.push_back(order[t] + 1.0);
      out.d.push_back(dt);
    }
  }
  return out;
}

}  // namespace candidate_reference
