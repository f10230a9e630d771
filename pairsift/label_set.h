// The set of one endpoint's labels among a batch's picks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bits.h"

namespace pairsift {

// A set of endpoint labels with IEEE equality: +0.0 and -0.0 are one label,
// NaN is never stored and matches nothing. Labels are kept as the bits of
// +0.0-normalised doubles, by open addressing in a table that never passes
// half full; a NaN pattern marks an empty slot. In front of the table sits
// a filter of one bit per hash value, sixteen times as many bits as the
// table has slots: nearly every label that is not in the set is turned away
// by one clear bit, where a probe of the table would end after a number of
// slots that no branch predictor can learn.
class LabelSet {
 public:
  static constexpr Word kEmpty = kNoLabel;
  static constexpr unsigned kFilterPerSlotLog2 = 4;

  // The words that a set for `picks` labels takes: a table of at least
  // twice as many slots (and at least 4, so that the filter fills a word),
  // and its filter.
  static std::size_t words_for(std::size_t picks) {
    const std::size_t table = std::size_t{1} << table_log2_for(picks);
    return table + (table << kFilterPerSlotLog2) / kWordBits;
  }

  // A set in `storage`, which has words_for(picks) words for the most
  // picks it will be readied for; empty once readied.
  LabelSet(Word* storage, Word key) : storage_(storage), key(key) {}

  // Sizes the set for up to `picks` labels. The set must be empty; only
  // a change of size touches the storage.
  void ready(std::size_t picks) {
    const unsigned table_log2 = table_log2_for(picks);
    if (table_log2 == 64 - slot_shift) return;
    const std::size_t table = std::size_t{1} << table_log2;
    slots = storage_;
    filter = storage_ + table;
    slot_shift = 64 - table_log2;
    filter_shift = slot_shift - kFilterPerSlotLog2;
    std::fill(slots, filter, kEmpty);
    std::fill(filter, filter + (table << kFilterPerSlotLog2) / kWordBits, Word{0});
  }

 private:
  static unsigned table_log2_for(std::size_t picks) {
    unsigned log2 = 2;
    while ((std::size_t{1} << log2) < 2 * picks) ++log2;
    return log2;
  }

  Word* storage_;
  Word* slots = nullptr;
  Word* filter = nullptr;
  unsigned slot_shift = 64;    // 64 minus the log2 of the table size
  unsigned filter_shift = 64;  // 64 minus the log2 of the filter's bits
  Word key;                    // this call's

 public:
  // The label's bits mixed with this call's key; its high bits choose the
  // slot and the filter bit.
  Word hash(Word bits) const { return mix(bits, key); }
  std::size_t home(Word h) const { return static_cast<std::size_t>(h >> slot_shift); }
  std::size_t next(std::size_t s) const {
    return (s + 1) & ((std::size_t{1} << (64 - slot_shift)) - 1);
  }
  Word& filter_word(Word h) const { return filter[(h >> filter_shift) / kWordBits]; }
  static Word filter_mask(Word h, unsigned filter_shift) {
    return Word{1} << ((h >> filter_shift) % kWordBits);
  }

  // False means not in the set; true means perhaps.
  bool may_contain(Word h) const { return (filter_word(h) & filter_mask(h, filter_shift)) != 0; }

  // Whether `label` is in the set.
  bool contains(double label) const {
    const Word bits = label_bits(label);
    return contains(bits, hash(bits));
  }

  // Whether the label of these bits, whose hash is h, is in the set.
  bool contains(Word bits, Word h) const {
    for (std::size_t s = home(h);; s = next(s)) {
      if (slots[s] == kEmpty) return false;
      if (slots[s] == bits) return true;
    }
  }

  // The first slot from the label's home on that holds `bits`.
  std::size_t find(Word h, Word bits) const {
    std::size_t s = home(h);
    while (slots[s] != bits) s = next(s);
    return s;
  }

  void insert(double label) {
    if (label != label) return;
    const Word bits = label_bits(label);
    const Word h = hash(bits);
    slots[find(h, kEmpty)] = bits;
    filter_word(h) |= filter_mask(h, filter_shift);
  }

#if defined(SIFTCAST_CHECKED)
  // For the tests: every slot empty and every filter bit clear.
  bool is_empty() const {
    if (slots == nullptr) return true;  // never readied
    const std::size_t table = std::size_t{1} << (64 - slot_shift);
    const std::size_t words = (table << kFilterPerSlotLog2) / kWordBits;
    return std::all_of(slots, slots + table, [](Word w) { return w == kEmpty; }) &&
           std::all_of(filter, filter + words, [](Word w) { return w == 0; });
  }
#endif

  // Labels must leave in the reverse of the order they came in: each probe
  // chain then still holds everything that was in front of the label. The
  // filter's bits are shared, so it is right again once every label has left.
  void erase(double label) {
    if (label != label) return;
    const Word bits = label_bits(label);
    const Word h = hash(bits);
    slots[find(h, bits)] = kEmpty;
    filter_word(h) &= ~filter_mask(h, filter_shift);
  }
};

}  // namespace pairsift
