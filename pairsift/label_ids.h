// Endpoint labels as small numbers: each distinct label of one side gets
// an id below a bound about 1.6 times the candidates, so that the labels
// the picks have used fit in a bit set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bits.h"

namespace pairsift {

// Gives every pickable candidate an id for each of its endpoints, the one
// on `side` (0 first, 1 second) written to ids[2 * i + side]: equal
// labels of a side (+0.0 and -0.0 among them) get equal ids,
// unequal labels unequal ones, and NaN, which equals nothing, the id
// `none()`, which no other label gets.
//
// A label's id is its slot in an open-addressing table of the labels'
// bits, about five eighths full at most, built in one pass in index order;
// the table's slots for the next word of candidates are asked for ahead.
// The table's storage is the caller's, slots_for(candidates) words, so
// that once the ids are written it can serve again (the walk's buckets
// take it) rather than be given back and fresh storage touched. Once the caller's check
// says stop, the ids are left unwritten; it is asked as the table is
// filled, too.
class LabelIds {
 public:
  explicit LabelIds(std::size_t candidates) : slots_(slots_for(candidates)) {}

  // The words of the table for `candidates`.
  static std::size_t slots_for(std::size_t candidates) {
    return candidates + candidates / 2 + candidates / 8 + 8;
  }
  // The id of NaN, and one more than the largest id of a label.
  std::uint32_t none() const { return static_cast<std::uint32_t>(slots_); }
  static std::uint32_t none_for(std::size_t candidates) {
    return static_cast<std::uint32_t>(slots_for(candidates));
  }

  // Writes both sides' ids through `table`, of the slots' words: one table,
  // emptied afresh for each side in runs that ask the caller's check, so
  // that its pages are touched for the first time once, which at tens of
  // millions of labels is much of its cost.
  void assign(const double* pairs, const Pickable& pickable, Word key, Word* table,
              std::uint32_t* ids, Stop& stop) const {
    if (stop.said) return;
    for (unsigned side = 0; side < 2; ++side) {
      const bool emptied = siftcast::in_stop_runs(
          slots_, siftcast::kStopBytes / sizeof(Word), stop,
          [&](std::size_t from, std::size_t to) { std::fill(table + from, table + to, kNoLabel); });
      if (!emptied) return;
      assign_side(pairs, side, pickable, key, table, ids, stop);
      if (stop.said) return;
    }
  }

 private:
  // One side's ids, through the empty `table`.
  void assign_side(const double* pairs, unsigned side, const Pickable& pickable, Word key,
                   Word* table, std::uint32_t* ids, Stop& stop) const {
    const std::size_t first_word = pickable.first_word;
    const std::size_t end_word = pickable.end_word;
    // The candidates of one word: their indices and their labels' bits
    // and home slots. While one word's are looked up, the next word's
    // slots are asked for, one for each lookup, so that the reads of
    // memory keep overlapping at an even pace.
    struct Word64 {
      std::size_t count = 0;
      std::size_t index[kWordBits];
      Word bits[kWordBits];
      std::size_t home[kWordBits];
    };
    Word64 words[2];
    const auto load = [&](Word64& into, std::size_t w) {
      into.count = 0;
      if (w >= end_word) return;
      for (Word rest = pickable.flags[w]; rest != 0; rest &= rest - 1) {
        const std::size_t i = w * kWordBits + lowest_bit(rest);
        const double label = pairs[2 * i + side];
        if (label != label) {
          ids[2 * i + side] = none();
          continue;
        }
        const Word bits = label_bits(label);
        into.index[into.count] = i;
        into.bits[into.count] = bits;
        into.home[into.count] = home(mix(bits, key));
        ++into.count;
      }
    };
    load(words[0], first_word);
    for (std::size_t w = first_word; w < end_word; ++w) {
      if (stop.at(w)) return;
      Word64& now = words[(w - first_word) % 2];
      Word64& ahead = words[(w - first_word + 1) % 2];
      load(ahead, w + 1);
      std::size_t asked = 0;
      for (std::size_t k = 0; k < now.count; ++k) {
        if (asked < ahead.count) prefetch(table + ahead.home[asked++]);
        ids[2 * now.index[k] + side] = id_of(table, now.bits[k], now.home[k]);
      }
      for (; asked < ahead.count; ++asked) prefetch(table + ahead.home[asked]);
    }
  }

  // The home slot: the hash's high 32 bits scaled to the table's size,
  // which is below 2^32.
  std::size_t home(Word h) const { return static_cast<std::size_t>(((h >> 32) * slots_) >> 32); }

  // The slot holding `bits`, from its home `s` on, which it takes if the
  // label is new.
  std::uint32_t id_of(Word* table, Word bits, std::size_t s) const {
    for (;;) {
      if (table[s] == bits) break;
      if (table[s] == kNoLabel) {
        table[s] = bits;
        break;
      }
      if (++s == slots_) s = 0;
    }
    return static_cast<std::uint32_t>(s);
  }

  std::size_t slots_;
};

}  // namespace pairsift
