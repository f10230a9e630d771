/*
 * Holds a greedy matching picker, a sorted variant of it, and a projection onto the elastic-net
 * ball, all plain loops over caller-owned arrays. Both pickers read pairs as interleaved
 * endpoints, with candidate i at 2i and 2i+1, and append chosen indices to selected without
 * clearing it. The projection copies x when it already lies inside the ball. Otherwise it solves
 * for one multiplier, drops the entries that turn negative, and solves again over the rest until
 * none leaves.
 */
#include "literal_cores.h"

// No fused multiply-add, whatever the build's flags: clang and MSVC take it
// from the source as well (GCC only from -ffp-contract=off).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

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
    // The strict comparison from 0.0 gives ties to the lower index and never picks a negative or
    // NaN score. Such entries may keep their flag without effect.
    if (scores[i] > best) {
      best = scores[i];
      b = static_cast<std::int32_t>(i);
    }
    if (scores[i] == 0.0) flags[i] = false;
  }

  while (b != -1) {
    // The pick must be cleared by hand: a NaN label does not equal itself, so the pruning scan
    // could miss it and the loop would pick it forever.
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
    // This also keeps NaN out of the sort, whose comparison needs a consistent order.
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
    // The two sides have separate sets, so a first label equal to another candidate's second label
    // is no conflict.
    if (used_first.count(first) != 0 || used_second.count(second) != 0) continue;
    selected.push_back(i);
    if (first == first) used_first.insert(first);
    if (second == second) used_second.insert(second);
  }
}

// Every pass reads x again after proj has been written, so the two arrays must not overlap.
void literal_project_elastic_net(const double* x, std::int32_t n, double alpha, double radius,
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
  if (radius > T) {
    for (std::size_t i = 0; i < count; ++i) proj[i] = x[i];
    return;
  }

  std::vector<bool> active(count, true);
  double d = T - radius;
  // Setting the size of (x - shift) / scale equal to radius gives a quadratic in mu, and h / m is
  // its scale. With alpha 0.25, radius 1 and only the entry 2 active, m = 0.78125, d = 1.5 and h =
  // 1.09375, so mu = 1.6, shift = 0.6, scale = 1.4 and the entry becomes 1.
  double disc = (((alpha * 2.0) * m) * d) + (m * m);
  double h = std::sqrt(disc);
  double mu = (m - h) / (-(m * alpha));
  double shift = (mu * one_minus_alpha) * 0.5;
  double scale = (mu * alpha) + 1.0;
  std::int32_t removed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    proj[i] = (x[i] - shift) / scale;
    // A NaN result is not below zero and stays active, so a NaN in x makes every result NaN and
    // ends the call with no passes.
    if (0.0 > proj[i]) {
      active[i] = false;
      ++removed;
    }
  }
  if (removed == 0) return;

  // Each pass that does not return removes at least one entry, which bounds the loop.
  for (;;) {
    ++*iters;
    const std::int32_t k = n - removed;
    m = ((static_cast<double>(k) * 0.5) * q) + p;
    const double o = m * alpha;
    // Size sweep.
    T = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      if (active[i]) T += ((x[i] * alpha) * x[i]) + (x[i] * one_minus_alpha);
    }
    d = T - radius;
    disc = ((o * 2.0) * d) + (m * m);
    h = std::sqrt(disc);
    mu = (m - h) / (-o);
    shift = (mu * one_minus_alpha) * 0.5;
    scale = (mu * alpha) + 1.0;
    // Update sweep: entries that left before read 0.
    bool unchanged = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (active[i]) {
        proj[i] = (x[i] - shift) / scale;
        if (0.0 > proj[i]) {
          active[i] = false;
          ++removed;
          unchanged = false;
        }
      } else if (unchanged) {
        // In the last pass unchanged holds throughout, so every removed entry is zeroed then.
        // Earlier passes may leave stale negatives behind.
        proj[i] = 0.0;
      }
    }
    if (unchanged) return;
  }
}
