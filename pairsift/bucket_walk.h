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
#include "common/give_back.h"
#include "common/huge_pages.h"
#include "label_ids.h"
#include "own_ids.h"
#include "rank_buckets.h"

namespace pairsift {

// Takes every greedy pick among the pickable candidates, none a rival of an
// earlier pick, with scores' bits within `span`.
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
  BucketWalk(const double* scores, const double* pairs, const Pickable& pickable, ScoreSpan span,
             const OwnIds own[2], Crew& crew)
      : crew_(crew),
        stop_(crew.stop()),
        buckets_(scores, pickable, span, crew,
                 [&](Word bits, std::size_t i) {
                   return IdEntry(bits, i, own[0].id(pairs[2 * i]), own[1].id(pairs[2 * i + 1]));
                 }),
        candidates_(pickable.count),
        none_{own[0].none, own[1].none} {
    clear_used();
  }

  // With ids from a table of each side's labels.
  BucketWalk(const double* scores, const double* pairs, const Pickable& pickable, ScoreSpan span,
             Word key, Crew& crew)
      : crew_(crew),
        stop_(crew.stop()),
        table_(siftcast::fresh_array<Word>(LabelIds::slots_for(pickable.count))),
        ids_(assign_ids(LabelIds(pickable.count), pairs, pickable, key, table_.get(), crew.stop())),
        buckets_(
            scores, pickable, span, crew, [](Word bits, std::size_t i) { return Entry(bits, i); },
            std::move(table_), LabelIds::slots_for(pickable.count)),
        candidates_(pickable.count),
        none_{LabelIds::none_for(pickable.count), LabelIds::none_for(pickable.count)} {
    clear_used();
  }

  // Stops early, with the picks so far, once the caller's check says so:
  // it is asked every kStopBuckets buckets, and once the candidates checked
  // and walked, and the comparisons of the rankings, reach kStopWork since
  // it was last asked, however the candidates crowd into the buckets.
  //
  // Where the crew has threads for it, they rank every bucket first, each
  // bucket on one thread, and the calling thread then walks them all:
  // the ranking is the same whichever thread makes it, and the walk, in
  // which each pick depends on the ones before, stays on one thread.
  void run(std::vector<std::int32_t>& selected) {
    try {
      // Told to stop while the buckets were filled, some may be unfilled.
      if (stop_.said) return;
      make_room(selected);
      const int workers = crew_.workers_for(candidates_);
      if (workers > 1) {
        rank_every_bucket(workers);
        walk_ranked(selected);
        return;
      }
      for (std::size_t b = 0; b < buckets_.count(); ++b) {
        if (b % kStopBuckets == 0) walked_up_to(b);
        E* const begin = buckets_.begin(b);
        E* const end = buckets_.end(b);
        E* kept = begin;
        for (E* from = begin; from != end;) {
          E* const to = end - from > kStopChunk ? from + kStopChunk : end;
          kept = keep_unwithdrawn(from, to, kept);
          did(to - from);
          from = to;
        }
        if (begin == kept) continue;
        if (by_keys(kept - begin)) {
          walk_by_keys(begin, kept, selected);
          did(kept - begin);
          continue;
        }
        rank(begin, kept, since_, stop_);
        walk_chunks(begin, kept, selected);
      }
    } catch (const Stopped&) {
    }
  }

 private:
  static constexpr bool kOwnIds = std::is_same<E, IdEntry>::value;
  // How many buckets go by between the caller's checks: about 16000
  // candidates, while most buckets hold about 64 of them.
  static constexpr std::size_t kStopBuckets = 256;
  // The most work within one bucket between the caller's checks, where
  // nearly every candidate crowds into a few buckets (a few scores far from
  // the rest): candidates checked or walked, or comparisons of a ranking.
  static constexpr std::ptrdiff_t kStopWork = static_cast<std::ptrdiff_t>(siftcast::kStopWork);
  // The candidates of a bucket checked or walked at a time.
  static constexpr std::ptrdiff_t kStopChunk = kStopWork / 4;
  // Buckets of more than this many are ranked with comparisons counted.
  static constexpr std::ptrdiff_t kCountedRanking = std::ptrdiff_t{1} << 16;
  // Buckets of up to this many are ranked by keys of 8 bytes rather than
  // by moving their entries: most buckets, which hold about 64.
  static constexpr unsigned kKeyedBits = 12;
  static constexpr std::ptrdiff_t kKeyed = std::ptrdiff_t{1} << kKeyedBits;
  // How many candidates ahead their ids are asked for, where they are read
  // from the table's side.
  static constexpr std::ptrdiff_t kAhead = 16;

  // Whether a bucket of `size` candidates is ranked by keys: the keys hold
  // its position in 12 bits and its place in the bucket's span of bits.
  bool by_keys(std::ptrdiff_t size) const {
    return size <= kKeyed && buckets_.shift() <= 64 - kKeyedBits;
  }

  // Thrown out of a ranking, or anywhere in the walk, once the caller's
  // check says stop; run() ends there.
  struct Stopped {};
  static void ask(std::ptrdiff_t& since, Stop& stop) {
    since = 0;
    if (stop.now()) throw Stopped{};
  }
  static void did(std::ptrdiff_t work, std::ptrdiff_t& since, Stop& stop) {
    since += work;
    if (since >= kStopWork) ask(since, stop);
  }
  void ask() { ask(since_, stop_); }
  void did(std::ptrdiff_t work) { did(work, since_, stop_); }

  // A bucket's candidates in rank order: in index order already when their
  // scores are equal or fall with the index; a crowded bucket's comparisons
  // are counted, with the caller's check asked every kStopWork of them.
  static void rank(E* begin, E* end, std::ptrdiff_t& since, Stop& stop) {
    if (std::is_sorted(begin, end, EntryRanksAbove{})) return;
    if (end - begin <= kCountedRanking) {
      std::sort(begin, end, EntryRanksAbove{});
      return;
    }
    std::sort(begin, end, [&](const E& a, const E& b) {
      did(1, since, stop);
      return EntryRanksAbove{}(a, b);
    });
  }

  // What ranking a bucket by keys takes: its keys, sorted in `spare`, and
  // the counts of the counting pass.
  struct KeyRoom {
    Word keys[kKeyed];
    Word spare[kKeyed];
    std::uint32_t counts[kKeyed + 1];
  };
  // A thread's room for ranking buckets ahead of the walk: the keys, and
  // the entries of a bucket as they are put in order.
  struct RankRoom {
    KeyRoom keys;
    E entries[kKeyed];
    std::ptrdiff_t since = 0;
  };

  // Ranks every bucket in place, the buckets shared out among `workers`
  // threads in runs of about kStopWork / 16 candidates.
  void rank_every_bucket(int workers) {
    std::vector<RankRoom> rooms(static_cast<std::size_t>(workers));
    const std::size_t buckets = buckets_.count();
    const std::size_t per_run = std::max<std::size_t>(
        1, buckets * (siftcast::kStopWork / 16) / std::max<std::size_t>(candidates_, 1));
    const std::size_t runs = (buckets + per_run - 1) / per_run;
    crew_.parts(workers, runs, [&](std::size_t r, Stop& stop, int worker) {
      RankRoom& room = rooms[static_cast<std::size_t>(worker)];
      for (std::size_t b = r * per_run; b < std::min(buckets, (r + 1) * per_run); ++b) {
        E* const begin = buckets_.begin(b);
        E* const end = buckets_.end(b);
        if (by_keys(end - begin)) {
          const Word* order = rank_keys(begin, end, room.keys);
          if (order != nullptr) {
            const std::ptrdiff_t size = end - begin;
            for (std::ptrdiff_t k = 0; k < size; ++k) {
              room.entries[k] = begin[order[k] & (kKeyed - 1)];
            }
            std::copy(room.entries, room.entries + size, begin);
          }
        } else {
          rank(begin, end, room.since, stop);
        }
        did(end - begin, room.since, stop);
      }
    });
    if (stop_.said) throw Stopped{};
  }

  // Walks every bucket, ranked ahead.
  void walk_ranked(std::vector<std::int32_t>& selected) {
    for (std::size_t b = 0; b < buckets_.count(); ++b) {
      if (b % kStopBuckets == 0) walked_up_to(b);
      walk_chunks(buckets_.begin(b), buckets_.end(b), selected);
    }
  }

  // Walks ranked candidates a chunk at a time, counting the work.
  void walk_chunks(const E* begin, const E* end, std::vector<std::int32_t>& selected) {
    for (const E* from = begin; from != end;) {
      const E* const to = end - from > kStopChunk ? from + kStopChunk : end;
      walk(from, to, selected);
      did(to - from);
      from = to;
    }
  }

  // Every bucket before b walked: where the entries are many, those never
  // read again go back to the system, so that little is left to release
  // as the call returns; then the caller's check is asked.
  void walked_up_to(std::size_t b) {
    if (candidates_ * sizeof(E) >= siftcast::kGiveBackFrom) {
      E* const walked = buckets_.begin(b);
      siftcast::give_back(given_back_, static_cast<std::size_t>(walked - given_back_) * sizeof(E));
      given_back_ = walked;
    }
    ask();
  }

  // The bits of the ids the picks have used, all clear: zeroed in runs
  // that ask the caller's check, since at tens of millions of candidates
  // they are tens of megabytes a side. Told to stop on the way, run()
  // walks nothing.
  void clear_used() {
    siftcast::zeros_in_stop_runs(used_first_, none_[0] / kWordBits + 1, stop_);
    siftcast::zeros_in_stop_runs(used_second_, none_[1] / kWordBits + 1, stop_);
  }

  // Room in the list for every pick the walk can make, taken before it
  // starts: grown as it goes, the list would be copied whole, on fresh
  // pages, between two questions of the caller's check (a quarter of a
  // second at 2^25 picks). The room not written is never touched.
  void make_room(std::vector<std::int32_t>& selected) const {
    const std::size_t held = selected.size();
    if (selected.capacity() - held >= candidates_) return;
    selected.reserve(held + candidates_);
  }

  static std::unique_ptr<std::uint32_t[]> assign_ids(const LabelIds& labels, const double* pairs,
                                                     const Pickable& pickable, Word key,
                                                     Word* table, Stop& stop) {
    const std::size_t room = 2 * pickable.end_word * kWordBits;
    std::unique_ptr<std::uint32_t[]> ids = siftcast::fresh_array<std::uint32_t>(room);
    labels.assign(pairs, pickable, key, table, ids.get(), stop);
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

  // Moves the candidates of [begin, end) that no earlier pick withdraws to
  // `kept` on (at or before begin); returns the end of those kept.
  E* keep_unwithdrawn(E* begin, E* end, E* kept) const {
    const std::ptrdiff_t size = end - begin;
    for (std::ptrdiff_t j = 0; j < size; ++j) {
      if (!kOwnIds && j + kAhead < size) prefetch(ids_of(begin[j + kAhead]));
      const E e = begin[j];
      if (!used(ids_of(e))) *kept++ = e;
    }
    return kept;
  }

  // A bucket's rank order without moving its candidates: each gets a key
  // of its place within the bucket's span of bits (at most 52 bits), above
  // its position (12 bits), which follows its index; the keys, sorted, are
  // the rank order (in index order already where the scores tie or fall).
  // They are sorted by one stable counting pass on their top bits, about
  // as many sub-buckets as keys, then by insertion, which has little left
  // to move. Returns the sorted keys, or null where the candidates are in
  // rank order already.
  const Word* rank_keys(const E* begin, const E* end, KeyRoom& room) const {
    const std::size_t size = static_cast<std::size_t>(end - begin);
    bool sorted = true;
    Word* const keys = room.keys;
    for (std::size_t j = 0; j < size; ++j) {
      keys[j] = (buckets_.offset(begin[j].bits()) << kKeyedBits) | j;
      sorted &= j == 0 || keys[j - 1] < keys[j];
    }
    if (sorted) return nullptr;
    const unsigned width = kKeyedBits + buckets_.shift();
    unsigned digits = 1;
    while ((std::size_t{1} << digits) < size && digits < kKeyedBits) ++digits;
    if (digits > width) digits = width;
    const unsigned low = width - digits;
    std::uint32_t* const count = room.counts;
    Word* const spare = room.spare;
    std::fill(count, count + (std::size_t{1} << digits) + 1, 0u);
    for (std::size_t j = 0; j < size; ++j) ++count[(keys[j] >> low) + 1];
    for (std::size_t d = 1; d <= (std::size_t{1} << digits); ++d) count[d] += count[d - 1];
    for (std::size_t j = 0; j < size; ++j) spare[count[keys[j] >> low]++] = keys[j];
    for (std::size_t j = 1; j < size; ++j) {
      const Word key = spare[j];
      std::size_t i = j;
      for (; i > 0 && spare[i - 1] > key; --i) spare[i] = spare[i - 1];
      spare[i] = key;
    }
    return spare;
  }

  // Walks a bucket's candidates in rank order without moving them.
  void walk_by_keys(const E* begin, const E* end, std::vector<std::int32_t>& selected) {
    const Word* order = rank_keys(begin, end, keys_);
    if (order == nullptr) {
      walk(begin, end, selected);
      return;
    }
    const std::size_t size = static_cast<std::size_t>(end - begin);
    for (std::size_t k = 0; k < size; ++k) {
      const E* const e = begin + (order[k] & (kKeyed - 1));
      walk(e, e + 1, selected);
    }
  }

  // Walks the ranked candidates of one bucket: the first of each conflict
  // is picked, and its labels are marked used.
  void walk(const E* begin, const E* end, std::vector<std::int32_t>& selected) {
    for (const E* e = begin; e != end; ++e) {
      if (!kOwnIds && end - e > kAhead) prefetch(ids_of(e[kAhead]));
      const std::uint32_t* ids = ids_of(*e);
      if (used(ids)) continue;
      selected.push_back(e->index);
      if (ids[0] != none_[0]) used_first_[ids[0] / kWordBits] |= Word{1} << (ids[0] % kWordBits);
      if (ids[1] != none_[1]) used_second_[ids[1] / kWordBits] |= Word{1} << (ids[1] % kWordBits);
    }
  }

  Crew& crew_;
  Stop& stop_;
  std::ptrdiff_t since_ = 0;              // work since the caller's check was last asked
  std::unique_ptr<Word[]> table_;         // the label table, until the buckets take it
  std::unique_ptr<std::uint32_t[]> ids_;  // two a candidate, where pickable, from a table
  RankBuckets<E> buckets_;
  E* given_back_ = buckets_.begin(0);  // the entries from here on are still held
  std::size_t candidates_;             // in the buckets
  std::uint32_t none_[2];              // each side's id of NaN, past every label's
  KeyRoom keys_;                       // a bucket's keys, as walk_by_keys sorts them
  std::vector<Word> used_first_;       // the ids of the first labels of the picks
  std::vector<Word> used_second_;
};

}  // namespace pairsift
