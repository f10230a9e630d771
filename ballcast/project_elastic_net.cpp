#include "project_elastic_net.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// An entry's contribution to the size.
inline double term(double v, double alpha, double one_minus_alpha) {
  return ((v * alpha) * v) + (v * one_minus_alpha);
}

// The coefficient m for k active entries.
inline double coefficient(std::int32_t k, double q, double p) {
  return ((static_cast<double>(k) * 0.5) * q) + p;
}

}  // namespace

void project_elastic_net(const double* x, std::int32_t n, double alpha,
                         double radius, double* proj, std::int32_t* iters) {
  *iters = 0;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  const double one_minus_alpha = 1.0 - alpha;
  const double q = one_minus_alpha * one_minus_alpha;
  const double p = (radius * 2.0) * alpha;
  double m = coefficient(n > 0 ? n : 0, q, p);

  double size = 0.0;
  for (std::size_t i = 0; i < count; ++i) size += term(x[i], alpha, one_minus_alpha);

  // Inside the ball: x itself. NaN fails the comparison and is projected.
  if (radius > size) {
    if (count > 0) std::memcpy(proj, x, count * sizeof(double));
    return;
  }

  // Closed-form pass over all entries.
  double d = size - radius;
  double disc = (((alpha * 2.0) * m) * d) + (m * m);
  double h = std::sqrt(disc);
  double mu = (m - h) / (-(m * alpha));

  std::vector<std::int32_t> active(count, 1);
  double shift = (mu * one_minus_alpha) * 0.5;
  double scale = (mu * alpha) + 1.0;

  // Each sweep also sums the size over the entries that stay active, in
  // ascending order in a fresh accumulator: the size the next pass needs.
  // Adding +0.0 for an entry that leaves is exact, since an accumulator that
  // starts at +0.0 never becomes -0.0.
  std::int32_t removed = 0;
  size = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = (x[i] - shift) / scale;
    proj[i] = w;
    const bool out = 0.0 > w;
    active[i] = !out;
    removed += out;
    size += out ? 0.0 : term(x[i], alpha, one_minus_alpha);
  }

  // Refinement passes. Only the last one's writes survive: it removes
  // nothing, so it writes every active entry's w and +0.0 into every removed
  // one, which is why earlier passes may write +0.0 into removed entries too.
  while (removed > 0) {
    ++*iters;
    m = coefficient(n - removed, q, p);
    const double o = m * alpha;
    d = size - radius;
    disc = ((o * 2.0) * d) + (m * m);
    h = std::sqrt(disc);
    mu = (m - h) / (-o);
    shift = (mu * one_minus_alpha) * 0.5;
    scale = (mu * alpha) + 1.0;

    std::int32_t newly_removed = 0;
    size = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      const bool was_active = active[i] != 0;
      const double w = (x[i] - shift) / scale;
      const bool out = was_active && 0.0 > w;
      const bool stays = was_active && !out;
      proj[i] = was_active ? w : 0.0;
      active[i] = stays;
      newly_removed += out;
      size += stays ? term(x[i], alpha, one_minus_alpha) : 0.0;
    }
    if (newly_removed == 0) break;
    removed += newly_removed;
  }
}
