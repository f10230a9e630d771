// Bit helpers of the selection: words of flags, and the scores' tests that
// fill them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/sse2.h"
#include "common/stop.h"
#include "common/threads.h"

// The compiler's bit builtins where it is GCC or Clang; elsewhere, or with
// SIFTCAST_PORTABLE defined (as the portable tests build them), the plain
// loops give the same answers.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(SIFTCAST_PORTABLE)
#define SIFTCAST_BIT_BUILTINS 1
#endif

// For the tests a scan makes of every candidate, which must not become a
// call each: the compiler's inlining budget runs out in the larger passes.
#if defined(__GNUC__) || defined(__clang__)
#define SIFTCAST_HOT_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define SIFTCAST_HOT_INLINE __forceinline
#else
#define SIFTCAST_HOT_INLINE inline
#endif

namespace pairsift {

using Word = std::uint64_t;
constexpr std::size_t kWordBits = 64;

// The index of the lowest set bit of w, which is not 0.
inline unsigned lowest_bit(Word w) {
#if defined(SIFTCAST_BIT_BUILTINS)
  return static_cast<unsigned>(__builtin_ctzll(w));
#else
  unsigned b = 0;
  for (; (w & 1) == 0; w >>= 1) ++b;
  return b;
#endif
}

// How many bits of w are set.
inline std::size_t set_bits(Word w) {
#if defined(SIFTCAST_BIT_BUILTINS)
  return static_cast<std::size_t>(__builtin_popcountll(w));
#else
  std::size_t c = 0;
  for (; w != 0; w &= w - 1) ++c;
  return c;
#endif
}

// The bits of `end` (at most a word) scores, set where the score is at
// least `floor`. With the least double above zero as the floor, they are
// the scores above zero.
inline Word at_least(const double* scores, std::size_t end, double floor) {
  Word bits = 0;
  std::size_t b = 0;
#if defined(SIFTCAST_SSE2)
  const __m128d f = _mm_set1_pd(floor);
  for (; b + 2 <= end; b += 2) {
    bits |= static_cast<Word>(_mm_movemask_pd(_mm_cmpge_pd(_mm_loadu_pd(scores + b), f))) << b;
  }
#endif
  for (; b < end; ++b) bits |= static_cast<Word>(scores[b] >= floor) << b;
  return bits;
}

// Asks for the cache line at p ahead of its use, where the compiler can.
inline void prefetch(const void* p) {
#if defined(SIFTCAST_BIT_BUILTINS)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The caller's check (Ctrl-C), asked about once every kStopWords words of
// flags in a pass over them.
constexpr std::size_t kStopWords = 1024;
struct Stop : siftcast::Stop {
  // At word w of a pass over the flags, asked every `every` words.
  bool at(std::size_t w, std::size_t every = kStopWords) { return w % every == 0 && now(); }
};

// The bits of a score above zero, which order as the scores do: for
// positive doubles, subnormals and +infinity included, a larger value has
// larger bits, and equal values have equal bits.
inline Word score_bits(double score) {
  Word bits;
  std::memcpy(&bits, &score, sizeof bits);
  return bits;
}

// A label's bits, +0.0's for -0.0, so that equal labels have equal bits.
inline Word label_bits(double label) {
  label += 0.0;
  Word bits;
  std::memcpy(&bits, &label, sizeof bits);
  return bits;
}

// The bits that no label but NaN has (a quiet NaN's), which marks an empty
// slot in a table of labels' bits; NaN labels are never stored.
constexpr Word kNoLabel = 0x7ff8000000000000u;

// A 64-bit mix of a label's bits with a call's key: multiply, fold the high
// half onto the low, multiply again (a bijection). The first product's high
// bits depend on every bit of the label, and the fold carries them to where
// the second product spreads them over the high bits that choose a slot; so
// labels on a lattice, or differing only in their exponent, spread like
// random ones, and the key, drawn afresh for every call, keeps any choice
// of labels from crowding one slot. Which labels are equal, and so every
// result, does not depend on it.
inline Word mix(Word bits, Word key) {
  const Word h = (bits ^ key) * 0xff51afd7ed558ccdu;
  return (h ^ (h >> 32)) * 0xc4ceb9fe1a85ec53u;
}

// The candidates that can still be picked, as the scans hand them to the
// walk: a flag each in `flags`, every word outside [first_word, end_word)
// clear, `count` flags set.
struct Pickable {
  const std::vector<Word>& flags;
  std::size_t first_word;
  std::size_t end_word;
  std::size_t count;

  // Calls f(i) with each candidate i flagged, in index order, until the
  // caller's check, asked every `every` words, says stop; the second form,
  // within words [from, to).
  template <class F>
  void each(Stop& stop, F&& f, std::size_t every = kStopWords) const {
    each_in(first_word, end_word, stop, f, every);
  }
  template <class F>
  void each_in(std::size_t from, std::size_t to, Stop& stop, F&& f,
               std::size_t every = kStopWords) const {
    for (std::size_t w = from; w < to; ++w) {
      if (stop.at(w, every)) return;
      for (Word rest = flags[w]; rest != 0; rest &= rest - 1) f(w * kWordBits + lowest_bit(rest));
    }
  }
};

// The threads of one call, and the stop check they share. With one worker,
// everything runs on the calling thread as one part, asking the caller's
// check as it is; with more, every thread, the calling one included, asks
// it through `shared`.
class Crew {
 public:
  // For `threads` asked (0: as the work pays, up to the cores allowed).
  Crew(int threads, Stop& stop)
      : threads_(threads), stop_(stop), shared_(stop.check, stop.context) {
    if (threads_ != 1) {
      stop_.check = stop.check != nullptr ? &siftcast::SharedStop::ask : nullptr;
      stop_.context = &shared_;
    }
  }

  // A thread pays for its start once it has this many candidates to handle.
  static constexpr std::size_t kPerThread = std::size_t{1} << 17;
  // The runs of words a thread takes in a pass, so that a slow run holds
  // the others up little.
  static constexpr std::size_t kRunsPerThread = 4;

  // The calling thread's stop, told when any thread was told to stop.
  Stop& stop() { return stop_; }

  // The threads a pass over `candidates` takes: as asked, or as the work
  // pays for; the cores allowed are asked for once in a call.
  int workers_for(std::size_t candidates) {
    return siftcast::threads_for(threads_, candidates, kPerThread, [this] {
      if (cores_ == 0) cores_ = siftcast::available_cores();
      return cores_;
    });
  }

  // Calls f(from, to, stop, worker) for `parts` runs of words that cover
  // [first, last) in order, on `workers` threads, each thread with a stop
  // of its own; one worker takes them as one run. Tells the calling
  // thread's stop when any thread was told to stop.
  template <class F>
  void runs(int workers, std::size_t first, std::size_t last, std::size_t parts, F&& f) {
    if (workers == 1) {
      f(first, last, stop_, 0);
      return;
    }
    const std::size_t span = last - first;
    this->parts(workers, parts, [&](std::size_t p, Stop& stop, int worker) {
      f(first + span * p / parts, first + span * (p + 1) / parts, stop, worker);
    });
  }

  // The same for `parts` parts that are not runs of words: f(p, stop,
  // worker). What a part throws leaves here, after every thread has joined.
  template <class F>
  void parts(int workers, std::size_t parts, F&& f) {
    if (workers == 1) {
      for (std::size_t p = 0; p < parts; ++p) f(p, stop_, 0);
      return;
    }
    try {
      siftcast::share_parts(workers, parts, [&](std::size_t p, int worker) {
        Stop stop{{stop_.check, stop_.context}};
        f(p, stop, worker);
      });
    } catch (...) {
      told();
      throw;
    }
    told();
  }

 private:
  void told() {
    if (shared_.stopped()) stop_.said = true;
  }

  int threads_;
  int cores_ = 0;  // the cores allowed, once asked
  Stop& stop_;
  siftcast::SharedStop shared_;
};

// The bits of the least and the top score of the pickable candidates.
struct ScoreSpan {
  Word least;
  Word top;
};

constexpr double kAboveZero = std::numeric_limits<double>::denorm_min();

// The least double above s; NaN above +infinity, so that nothing passes.
inline double just_above(double s) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return s < kInf ? std::nextafter(s, kInf) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace pairsift
