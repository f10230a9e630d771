// Rank buckets: the pickable candidates spread by the bits of their scores
// into buckets that follow the rank order, so that each bucket can be
// ranked on its own, in cache, when the walk reaches it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bits.h"
#include "common/huge_pages.h"

namespace pairsift {

// A candidate in a bucket: its score's bits and its index, in 12 bytes.
struct Entry {
  std::uint32_t low;
  std::uint32_t high;
  std::int32_t index;

  Entry() = default;
  Entry(Word bits, std::size_t i)
      : low(static_cast<std::uint32_t>(bits)),
        high(static_cast<std::uint32_t>(bits >> 32)),
        index(static_cast<std::int32_t>(i)) {}
  Word bits() const { return (Word{high} << 32) | low; }
};

// The same with the ids of its two labels beside it, in 20 bytes, so that
// the walk reads them with the entry rather than at random.
struct IdEntry : Entry {
  std::uint32_t ids[2];

  IdEntry() = default;
  IdEntry(Word bits, std::size_t i, std::uint32_t first, std::uint32_t second)
      : Entry(bits, i), ids{first, second} {}
};

// The greedy order: score descending, index ascending.
struct EntryRanksAbove {
  bool operator()(const Entry& a, const Entry& b) const {
    const Word x = a.bits();
    const Word y = b.bits();
    return x > y || (x == y && a.index < b.index);
  }
};

// The buckets of the pickable candidates, every one with a score above zero
// within `span` (as bits), unless the caller's check says stop while they
// are placed (the walk then asks it before reading a bucket).
// Bucket 0 holds the best; a bucket covers an equal span of
// bits, so equal scores share one; within a bucket, candidates keep the
// order of their indices. Each holds an E made by make(bits, i).
template <class E>
class RankBuckets {
 public:
  // Candidates a bucket holds on average, and the most buckets (a
  // megabyte of bucket bounds at most).
  static constexpr std::size_t kPerBucket = 64;
  static constexpr std::size_t kMostBuckets = std::size_t{1} << 16;
  // Placing writes the entries bucket by bucket, a fresh page for nearly
  // every entry at first: the caller's check is asked 16 times as often
  // as in a scan, so that the system's first touch of at most 4096 pages
  // (8 ms at 2 us each) lies between two questions. Touched ahead instead,
  // the pages' zeroed lines would have left the caches by the time the
  // entries are written (9 to 14 % of a call on k-NN lists).
  static constexpr std::size_t kPlaceStopWords = kStopWords / 16;

  static std::size_t buckets_for(std::size_t candidates) {
    std::size_t buckets = 1;
    while (buckets < kMostBuckets && buckets * kPerBucket < candidates) buckets *= 2;
    return buckets;
  }

  // Spread in index order by one thread, or by the crew's threads, each
  // counting and then placing the candidates of its own run of words, the
  // runs' places within a bucket in index order. The entries go into
  // `reuse`, storage of `reuse_words` words no longer needed, where it
  // holds them all (its pages are touched already); otherwise into fresh
  // storage of their own.
  template <class Make>
  RankBuckets(const double* scores, const Pickable& pickable, ScoreSpan span, Crew& crew, Make make,
              std::unique_ptr<Word[]> reuse = nullptr, std::size_t reuse_words = 0)
      : count_(buckets_for(pickable.count)),
        top_(span.top),
        bounds_(new std::uint32_t[count_ + 1]),
        storage_(reuse != nullptr && reuse_words >= words_for(pickable.count)
                     ? std::move(reuse)
                     : siftcast::fresh_array<Word>(words_for(pickable.count))),
        entries_(reinterpret_cast<E*>(storage_.get())) {
    std::uninitialized_default_construct_n(entries_, pickable.count);
    while (((span.top - span.least) >> shift_) >= count_) ++shift_;
    std::fill(bounds_.get(), bounds_.get() + count_ + 1, 0u);
    Stop& stop = crew.stop();
    if (stop.said) return;
    const int workers = crew.workers_for(pickable.count);
    if (workers == 1) {
      // Count each bucket's candidates one place ahead, sum them into the
      // bounds of where each bucket begins, then place the candidates.
      pickable.each(stop, [&](std::size_t i) { ++bounds_[bucket_of(score_bits(scores[i])) + 1]; });
      for (std::size_t b = 1; b <= count_; ++b) bounds_[b] += bounds_[b - 1];
      // Placing moves each bucket's start to where the next begins; the
      // bounds are shifted back by one bucket afterwards.
      pickable.each(
          stop,
          [&](std::size_t i) {
            const Word bits = score_bits(scores[i]);
            entries_[bounds_[bucket_of(bits)]++] = make(bits, i);
          },
          kPlaceStopWords);
      for (std::size_t b = count_; b > 0; --b) bounds_[b] = bounds_[b - 1];
      bounds_[0] = 0;
      return;
    }
    // A run of words for each thread, and each run's place in each bucket.
    const std::size_t runs = static_cast<std::size_t>(workers);
    const std::size_t words = pickable.end_word - pickable.first_word;
    const auto each_in_run = [&](std::size_t r, Stop& s, auto&& f, std::size_t every) {
      pickable.each_in(pickable.first_word + words * r / runs,
                       pickable.first_word + words * (r + 1) / runs, s, f, every);
    };
    std::vector<std::uint32_t> place(runs * count_, 0u);
    crew.parts(workers, runs, [&](std::size_t r, Stop& s, int) {
      std::uint32_t* const counts = place.data() + r * count_;
      each_in_run(
          r, s, [&](std::size_t i) { ++counts[bucket_of(score_bits(scores[i]))]; }, kStopWords);
    });
    if (stop.said) return;
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < count_; ++b) {
      bounds_[b] = at;
      for (std::size_t r = 0; r < runs; ++r) {
        const std::uint32_t c = place[r * count_ + b];
        place[r * count_ + b] = at;
        at += c;
      }
    }
    bounds_[count_] = at;
    crew.parts(workers, runs, [&](std::size_t r, Stop& s, int) {
      std::uint32_t* const places = place.data() + r * count_;
      each_in_run(
          r, s,
          [&](std::size_t i) {
            const Word bits = score_bits(scores[i]);
            entries_[places[bucket_of(bits)]++] = make(bits, i);
          },
          kPlaceStopWords);
    });
  }

  std::size_t count() const { return count_; }
  // Where a candidate's bits fall within its bucket: (top - bits) below the
  // bucket's shift, which orders the bucket's candidates as their scores
  // do, the highest first, in shift() bits.
  unsigned shift() const { return shift_; }
  Word offset(Word bits) const { return (top_ - bits) & ((Word{1} << shift_) - 1); }
  E* begin(std::size_t bucket) const { return entries_ + bounds_[bucket]; }
  E* end(std::size_t bucket) const { return entries_ + bounds_[bucket + 1]; }

 private:
  // The words that hold `count` entries.
  static std::size_t words_for(std::size_t count) {
    static_assert(alignof(E) <= alignof(Word), "entries are placed in words");
    return (count * sizeof(E) + sizeof(Word) - 1) / sizeof(Word);
  }

  std::size_t bucket_of(Word bits) const {
    return static_cast<std::size_t>((top_ - bits) >> shift_);
  }

  std::size_t count_;
  Word top_;
  unsigned shift_ = 0;
  std::unique_ptr<std::uint32_t[]> bounds_;
  std::unique_ptr<Word[]> storage_;  // the entries' storage, as words
  E* entries_;
};

}  // namespace pairsift
