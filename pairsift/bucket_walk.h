// The walk by rank buckets: the selection's second phase, for candidates
// whose picks withdraw few others.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "bits.h"
#include "label_ids.h"
#include "own_ids.h"
#include "rank_buckets.h"

namespace pairsift {

// Takes every greedy pick among the candidates flagged in
// pickable[first_word, end_word), `available` of them, none a rival of an
// earlier pick, with scores' bits from `least` to `top`.
//
// Each side's labels are first turned into ids, so that the labels the
// picks have used are two bit sets of a few bits a candidate, which mostly
// stay in the caches: where a side's labels are their own ids (own_ids.h),
// for both sides, the ids ride in the bucket entries (IdEntry), made as the
// candidates are spread in index order; otherwise LabelIds gives them,
// kept beside the candidates' indices, and the walk asks for them ahead.
// Then the buckets are walked in rank order. A bucket's candidates are
// first checked against the bits of the picks of earlier buckets; those
// left are ranked, in cache, and walked, the first of each conflict picked.
template <class E>
class BucketWalk {
 public:
  // With both sides' labels their own ids.
  BucketWalk(const double* scores, const double* pairs, std::vector<Word>& pickable,
             std::size_t first_word, std::size_t end_word, std::size_t available, Word least,
             Word top, const OwnIds own[2], Stop& stop)
      : stop_(stop),
        buckets_(scores, pickable, first_word, end_word, available, top, least, stop,
                 [&](Word bits, std::size_t i) {
                   return IdEntry(bits, i, own[0].id(pairs[2 * i]), own[1].id(pairs[2 * i + 1]));
                 }),
        none_{own[0].none, own[1].none},
        used_first_(own[0].none / kWordBits + 1, 0),
        used_second_(own[1].none / kWordBits + 1, 0) {}

  // With ids from a table of each side's labels.
  BucketWalk(const double* scores, const double* pairs, std::vector<Word>& pickable,
             std::size_t first_word, std::size_t end_word, std::size_t available, Word least,
             Word top, Word key, Stop& stop)
      : stop_(stop),
        ids_(assign_ids(LabelIds(available), pairs, pickable, first_word, end_word, key, stop)),
        buckets_(scores, pickable, first_word, end_word, available, top, least, stop,
                 [](Word bits, std::size_t i) { return Entry(bits, i); }),
        none_{LabelIds(available).none(), LabelIds(available).none()},
        used_first_(none_[0] / kWordBits + 1, 0),
        used_second_(none_[1] / kWordBits + 1, 0) {}

  // Stops early, with the picks so far, once the caller's check says so.
  void run(std::vector<std::int32_t>& selected) {
    for (std::size_t b = 0; b < buckets_.count(); ++b) {
      if (b % kStopBuckets == 0 && stop_.now()) return;
      E* const begin = buckets_.begin(b);
      E* const kept = keep_unwithdrawn(begin, buckets_.end(b));
      if (begin == kept) continue;
      if (!std::is_sorted(begin, kept, EntryRanksAbove{}))
        std::sort(begin, kept, EntryRanksAbove{});
      walk(begin, kept, selected);
    }
  }

 private:
  static constexpr bool kOwnIds = std::is_same<E, IdEntry>::value;
  // How many buckets go by between the caller's checks: about 16000
  // candidates, while most buckets hold about 64 of them.
  static constexpr std::size_t kStopBuckets = 256;
  // How many candidates ahead their ids are asked for, where they are read
  // from the table's side.
  static constexpr std::ptrdiff_t kAhead = 16;

  static std::unique_ptr<std::uint32_t[]> assign_ids(const LabelIds& labels, const double* pairs,
                                                     const std::vector<Word>& pickable,
                                                     std::size_t first_word, std::size_t end_word,
                                                     Word key, Stop& stop) {
    std::unique_ptr<std::uint32_t[]> ids(new std::uint32_t[2 * end_word * kWordBits]);
    labels.assign(pairs, 0, pickable, first_word, end_word, key, ids.get(), stop);
    labels.assign(pairs, 1, pickable, first_word, end_word, key, ids.get(), stop);
    return ids;
  }

  static bool is_set(const std::vector<Word>& bits, std::uint32_t id) {
    return (bits[id / kWordBits] >> (id % kWordBits) & 1) != 0;
  }
  const std::uint32_t* ids_of(const E& e) const {
    if constexpr (kOwnIds) {
      return e.ids;
    } else {
      return ids_.get() + 2 * static_cast<std::size_t>(e.index);
    }
  }
  bool used(const std::uint32_t* ids) const {
    return is_set(used_first_, ids[0]) | is_set(used_second_, ids[1]);
  }

  // Moves the bucket's candidates that no earlier pick withdraws to its
  // front; returns the end of those kept.
  E* keep_unwithdrawn(E* begin, E* end) const {
    const std::ptrdiff_t size = end - begin;
    E* kept = begin;
    for (std::ptrdiff_t j = 0; j < size; ++j) {
      if (!kOwnIds && j + kAhead < size) prefetch(ids_of(begin[j + kAhead]));
      const E e = begin[j];
      if (!used(ids_of(e))) *kept++ = e;
    }
    return kept;
  }

  // Walks the ranked candidates of one bucket: the first of each conflict
  // is picked, and its labels are marked used.
  void walk(const E* begin, const E* end, std::vector<std::int32_t>& selected) {
    for (const E* e = begin; e != end; ++e) {
      const std::uint32_t* ids = ids_of(*e);
      if (used(ids)) continue;
      selected.push_back(e->index);
      if (ids[0] != none_[0]) used_first_[ids[0] / kWordBits] |= Word{1} << (ids[0] % kWordBits);
      if (ids[1] != none_[1]) used_second_[ids[1] / kWordBits] |= Word{1} << (ids[1] % kWordBits);
    }
  }

  Stop& stop_;
  std::unique_ptr<std::uint32_t[]> ids_;  // two a candidate, where pickable, from a table
  RankBuckets<E> buckets_;
  std::uint32_t none_[2];          // each side's id of NaN, past every label's
  std::vector<Word> used_first_;  // the ids of the first labels of the picks
  std::vector<Word> used_second_;
};

}  // namespace pairsift
