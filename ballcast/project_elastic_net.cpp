#include "project_elastic_net.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/no_contraction.h"
#include "common/sse2.h"
#include "common/stop.h"
#include "multiplier.h"

namespace {

using ballcast::Active;
using ballcast::Pass;

// An entry's contribution to the size.
inline double term(double v, double alpha, double one_minus_alpha) {
  return ((v * alpha) * v) + (v * one_minus_alpha);
}

// The coefficient m for k active entries.
inline double coefficient(std::int32_t k, double q, double p) {
  return ((static_cast<double>(k) * 0.5) * q) + p;
}

// v where mask is all ones, +0.0 where it is zero.
inline double masked(double v, std::uint64_t mask) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= mask;
  std::memcpy(&v, &bits, sizeof bits);
  return v;
}

// After the closed-form pass the active entries' values are kept packed in
// the front of proj, which is the caller's until the call returns, and the
// result is written over them only at the end (write_result): so a
// refinement pass reads and writes 12 bytes for each active entry and
// touches nothing else.

// What a sweep leaves: how many entries left the active set, and the size
// over those that stay, summed in ascending order in a fresh accumulator:
// the size that the next pass needs.
struct Sweep {
  std::int32_t removed = 0;
  double size = 0.0;
  bool stopped = false;  // left unfinished, since the caller's check said stop
};

// One sweep of a pass over the active entries: each whose w is below zero
// leaves the set; the values and indices of those that stay are packed into
// `values` and `indices`, in order (which may be where they are read from:
// the writes only ever fall behind the reads).
//
// Masks stand in for branches, which could not predict which entries
// leave. Adding +0.0 for an entry that leaves is exact, since an
// accumulator that starts at +0.0 never becomes -0.0.
template <bool kListed, bool kStoppable>
Sweep sweep_entries(const Active& active, double shift, double scale, double alpha,
                    double one_minus_alpha, double* values, std::int32_t* indices,
                    siftcast::Stop& stop) {
  // Plain locals, not the result, so that they stay in registers.
  std::int32_t removed = 0;
  double size = 0.0;
  std::size_t out = 0;
  const auto settle_entry = [&](std::size_t k, double v, double w, double t) {
    const std::uint64_t leaves = std::uint64_t{0} - static_cast<std::uint64_t>(0.0 > w);
    values[out] = v;
    indices[out] = kListed ? active.list[k] : static_cast<std::int32_t>(k);
    out += 1 - (leaves & 1);
    removed += static_cast<std::int32_t>(leaves & 1);
    size += masked(t, ~leaves);
  };
  const double* x = active.values;
  std::size_t k = 0;
#if defined(SIFTCAST_SSE2)
  // Two entries a step; the additions to the size stay one at a time.
  const __m128d shift2 = _mm_set1_pd(shift);
  const __m128d scale2 = _mm_set1_pd(scale);
  const __m128d alpha2 = _mm_set1_pd(alpha);
  const __m128d one_minus_alpha2 = _mm_set1_pd(one_minus_alpha);
#endif
  // In runs of kStopWork (an even number), with the caller's check
  // between them; the entries are settled in the same order as in one run.
  for (std::size_t run_end = 0; k < active.count;) {
    if (kStoppable && run_end != 0 && stop.now()) return Sweep{removed, size, true};
    run_end = kStoppable ? std::min(active.count, k + siftcast::kStopWork) : active.count;
#if defined(SIFTCAST_SSE2)
    for (; k + 2 <= run_end; k += 2) {
      const __m128d v = _mm_loadu_pd(x + k);
      const __m128d w = _mm_div_pd(_mm_sub_pd(v, shift2), scale2);
      const __m128d t =
          _mm_add_pd(_mm_mul_pd(_mm_mul_pd(v, alpha2), v), _mm_mul_pd(v, one_minus_alpha2));
      settle_entry(k, _mm_cvtsd_f64(v), _mm_cvtsd_f64(w), _mm_cvtsd_f64(t));
      settle_entry(k + 1, _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)),
                   _mm_cvtsd_f64(_mm_unpackhi_pd(w, w)), _mm_cvtsd_f64(_mm_unpackhi_pd(t, t)));
    }
#endif
    for (; k < run_end; ++k) {
      settle_entry(k, x[k], (x[k] - shift) / scale, term(x[k], alpha, one_minus_alpha));
    }
  }
  return Sweep{removed, size, false};
}

// The same for a pass whose entries are scaled by inv_sigma, a power of
// two; only passes whose sizes overflow come here, so it is plain.
Sweep scaled_sweep(const Active& active, const Pass& pass, double alpha, double one_minus_alpha,
                   double* values, std::int32_t* indices) {
  Sweep result;
  std::size_t out = 0;
  for (std::size_t k = 0; k < active.count; ++k) {
    const double v = active.values[k];
    if (0.0 > pass.w(v)) {
      ++result.removed;
      continue;
    }
    values[out] = v;
    indices[out++] = active.list != nullptr ? active.list[k] : static_cast<std::int32_t>(k);
    result.size += term(v, alpha, one_minus_alpha);
  }
  return result;
}

template <bool kStoppable>
Sweep sweep(const Active& active, const Pass& pass, double alpha, double one_minus_alpha,
            double* values, std::int32_t* indices, siftcast::Stop& stop) {
  if (pass.inv_sigma != 1.0) {
    return scaled_sweep(active, pass, alpha, one_minus_alpha, values, indices);
  }
  return active.list == nullptr
             ? sweep_entries<false, kStoppable>(active, pass.shift, pass.scale, alpha,
                                                one_minus_alpha, values, indices, stop)
             : sweep_entries<true, kStoppable>(active, pass.shift, pass.scale, alpha,
                                               one_minus_alpha, values, indices, stop);
}

// Calls f(begin, end) on [0, count) in runs of kStopWork, asking the
// caller's check before each of them where the projection asks it at all
// (the first too: the sweep before may have ended on a whole run); false
// once the check says stop. Without asking, one run.
template <bool kStoppable, class F>
bool in_runs(std::size_t count, siftcast::Stop& stop, F&& f) {
  if (!kStoppable) {
    f(std::size_t{0}, count);
    return true;
  }
  for (std::size_t begin = 0; begin < count; begin += siftcast::kStopWork) {
    if (stop.now()) return false;
    f(begin, std::min(count, begin + siftcast::kStopWork));
  }
  return true;
}

// The result, once a pass has removed nothing: that pass's w for the
// active entries, whose values are packed in the front of proj, and +0.0
// for every other entry. Moved out from the back: the k-th active entry has
// an index i of at least k, so its w lands on a place already read or
// zeroed, and position k, read, is zeroed before it (and is rewritten if i
// is k). In runs, as the sweeps, so that Ctrl-C need not wait for a whole
// sweep of the result.
template <bool kStoppable>
void write_result(const Active& active, const Pass& last, std::size_t n, double* proj,
                  siftcast::Stop& stop) {
  const std::size_t kept = active.count;
  const bool filled = in_runs<kStoppable>(n - kept, stop, [&](std::size_t b, std::size_t e) {
    std::fill(proj + kept + b, proj + kept + e, 0.0);
  });
  if (!filled) return;
  in_runs<kStoppable>(kept, stop, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = kept - b; k-- > kept - e;) {
      const double w = last.w(proj[k]);
      proj[k] = 0.0;
      proj[active.list[k]] = w;
    }
  });
}

// The list of active entries for n of them: in `reuse`, grown as needed,
// or where that is null in `own`. Only the part written is ever touched.
std::int32_t* list_for(std::size_t count, std::vector<std::int32_t>* reuse,
                       std::unique_ptr<std::int32_t[]>& own) {
  if (reuse == nullptr) {
    own.reset(new std::int32_t[count]);
    return own.get();
  }
  if (reuse->size() < count) reuse->resize(count);
  return reuse->data();
}

// The projection from start to end: the size of x decides whether it is
// copied; otherwise the closed-form pass over every entry, then refinement
// passes over the entries still active until one removes nothing, whose w
// are the result.
template <bool kStoppable>
void project(const double* x, std::int32_t n, double alpha, double radius, double* proj,
             std::int32_t* iters, std::vector<std::int32_t>* reuse, siftcast::Stop& stop) {
  *iters = 0;
  const std::int32_t entries = n > 0 ? n : 0;
  const std::size_t count = static_cast<std::size_t>(entries);
  // The short names of the closed form: q = (1 - alpha)^2 and p = 2 radius
  // alpha, from which m = (k / 2) q + p for k active entries; and, in the
  // refinement passes, o = m alpha.
  const ballcast::Problem problem{alpha, 1.0 - alpha, (1.0 - alpha) * (1.0 - alpha), radius};
  const double p = (radius * 2.0) * alpha;

  double size = 0.0;
  const bool summed = in_runs<kStoppable>(count, stop, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) size += term(x[i], alpha, problem.one_minus_alpha);
  });
  if (!summed) return;
  // Inside the ball: x itself. NaN fails the comparison and is projected.
  // Finite entries whose size overflowed are still inside an infinite radius.
  if (radius > size || (radius == size && std::isinf(size) &&
                        std::all_of(x, x + count, [](double v) { return std::isfinite(v); }))) {
    in_runs<kStoppable>(count, stop, [&](std::size_t b, std::size_t e) {
      if (e > b) std::memcpy(proj + b, x + b, (e - b) * sizeof(double));
    });
    return;
  }

  // The closed-form pass, settled while every entry is still active.
  double m = coefficient(entries, problem.q, p);
  double d = size - radius;
  double disc = (((alpha * 2.0) * m) * d) + (m * m);
  double h = std::sqrt(disc);
  double mu = (m - h) / (-(m * alpha));
  Pass pass = ballcast::settle_pass(problem, Active{x, nullptr, count}, size, m, d, h, mu);

  // The one working allocation, made only now that a projection is needed.
  std::unique_ptr<std::int32_t[]> own;
  std::int32_t* const list = list_for(count, reuse, own);
  Active active{x, nullptr, count};
  // Entries swept since the caller's check was last asked; the sweeps ask
  // it within themselves every kStopWork, the passes between them.
  std::size_t unasked = count;
  for (;;) {
    if (kStoppable) {
      if (unasked >= siftcast::kStopWork) {
        unasked = 0;
        if (stop.now()) return;
      }
      unasked += active.count;
    }
    const Sweep swept =
        sweep<kStoppable>(active, pass, alpha, problem.one_minus_alpha, proj, list, stop);
    if (kStoppable && swept.stopped) return;
    active = Active{proj, list, active.count - static_cast<std::size_t>(swept.removed)};
    if (swept.removed == 0) break;
    // A refinement pass over the entries left.
    ++*iters;
    m = coefficient(static_cast<std::int32_t>(active.count), problem.q, p);
    const double o = m * alpha;
    d = swept.size - radius;
    disc = ((o * 2.0) * d) + (m * m);
    h = std::sqrt(disc);
    mu = (m - h) / (-o);
    pass = ballcast::settle_pass(problem, active, swept.size, m, d, h, mu);
  }
  write_result<kStoppable>(active, pass, count, proj, stop);
}

// Whether a projection of n entries asks the caller's check as it goes:
// only where it has one, and where n is large enough that a call of a few
// dozen passes could last a millisecond or more; smaller calls, as of the
// columns of a matrix, are checked between them by their caller.
bool asks(const siftcast::Stop& stop, std::int32_t n) {
  return stop.check != nullptr && n >= static_cast<std::int32_t>(siftcast::kStopWork / 16);
}

}  // namespace

void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters, bool (*stop_check)(void*), void* stop_context) {
  siftcast::Stop stop{stop_check, stop_context};
  if (asks(stop, n)) {
    project<true>(x, n, alpha, radius, proj, iters, nullptr, stop);
  } else {
    project<false>(x, n, alpha, radius, proj, iters, nullptr, stop);
  }
}

void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters, std::vector<std::int32_t>& work,
                         bool (*stop_check)(void*), void* stop_context) {
  siftcast::Stop stop{stop_check, stop_context};
  if (asks(stop, n)) {
    project<true>(x, n, alpha, radius, proj, iters, &work, stop);
  } else {
    project<false>(x, n, alpha, radius, proj, iters, &work, stop);
  }
}
