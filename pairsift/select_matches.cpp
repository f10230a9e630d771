#include "select_matches.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "bits.h"
#include "conflicts.h"
#include "label_set.h"

// How it works. The greedy order is the rank order: score descending, index
// ascending. One scan over the available candidates withdraws those that
// conflict with the previous batch of picks and keeps the best `batch`
// survivors by rank. Walking them in rank order, each either conflicts with
// a pick made earlier in the walk (and is withdrawn) or is exactly the next
// greedy pick, since every candidate left outside ranks below all of them.
// So a scan takes many picks instead of one, and removes at least
// min(batch, available) candidates. Only the batch is ever sorted.
//
// Why batches and not one sort of everything followed by one walk: the
// walk would need the labels of every pick at once, up to 16 bytes a
// candidate, where the storage allowed is 5. Batches that grow with the
// candidates, while picks withdraw few of them, keep the scans to a bounded
// number of visits per candidate instead; where picks withdraw many, as in
// dense all-pairs lists, small batches are cheaper, since a scan then
// withdraws most rivals for the cost of reading them.

namespace {

using pairsift::at_least;
using pairsift::FewPicks;
using pairsift::just_above;
using pairsift::kAboveZero;
using pairsift::kWordBits;
using pairsift::LabelSet;
using pairsift::lowest_bit;
using pairsift::ManyPicks;
using pairsift::NoPicks;
using pairsift::set_bits;
using pairsift::Word;

// Batch sizes. Larger batches mean fewer scans of the candidates, but each
// costs a sort of its size, so a batch is also held to about a sixteenth of
// the available candidates, and to no fewer than kMinBatch. The first is at
// most kFirstBatch, and each full one is followed by one twice as large, up
// to a cap set by the working storage allowed for n candidates: when the
// first batch already holds every pick, as when the best candidates are all
// rivals, nothing larger is ever sorted. A batch is never made smaller for
// yielding few picks: every candidate of a batch leaves, picked or
// withdrawn, so full batches of a sixteenth bound the number of scans, to
// a few dozen plus about sixteen for each halving of the candidates, and
// the candidates' visits to about twenty each, whatever n and the input.
constexpr std::size_t kFirstBatch = 4096;
// While the picks withdraw many rivals, a batch is held to a sixteenth of
// the available candidates and to kManyWithdrawnCap; while they withdraw
// few, to a quarter, and only the storage caps it.
constexpr std::size_t kManyWithdrawnPerBatch = 16;
constexpr std::size_t kManyWithdrawnCap = 16384;
constexpr std::size_t kFewWithdrawnPerBatch = 4;
constexpr std::size_t kMinBatch = 64;
// Up to this many picks, the next scan compares with them directly; a hash
// lookup costs several times more per candidate.
constexpr std::size_t kDirectPicks = 4;
// From this many available candidates in a word of flags on, the scan
// reads the whole word, so that the flags mask outcomes rather than steer
// branches that no predictor could learn.
constexpr std::size_t kDenseWord = 48;
// Candidates read to guess a scan's cutoff.
constexpr std::size_t kSamples = 32;

struct Ranked {
  double score;
  std::int32_t index;
};

// The greedy order. Ranked scores are all above zero, never NaN.
struct RanksAbove {
  bool operator()(const Ranked& a, const Ranked& b) const {
    return a.score > b.score || (a.score == b.score && a.index < b.index);
  }
};

// A key that a caller cannot foresee: the time of the call and the place
// of its storage, mixed (splitmix64's finaliser).
Word unforeseen_key(const void* storage) {
  Word z = static_cast<Word>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<Word>(reinterpret_cast<std::uintptr_t>(storage));
  z += 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// The picks a label set must hold for a batch: the batch, but the room of
// a first batch at least, since a set of few slots is slow to probe.
inline std::size_t set_picks(std::size_t batch, std::size_t count) {
  return std::max(batch, std::min(kFirstBatch, count));
}

// The state of one call.
struct Selection {
  const double* scores;
  std::size_t count;
  const double* pairs;
  std::vector<Word>& pickable;     // a flag per candidate, set while it can be picked
  Ranked* buffer;                  // room for twice the largest batch
  LabelSet first;                  // the first endpoints of the last batch's picks
  LabelSet second;                 // and their second endpoints
  std::size_t pickable_count = 0;  // set bits of `pickable`
  std::size_t first_word = 0;      // every word outside [first_word, end_word) is clear
  std::size_t end_word = 0;

  Selection(const double* scores, std::size_t count, const double* pairs,
            std::vector<Word>& pickable, Ranked* buffer, Word* sets, std::size_t set_words,
            Word key)
      : scores(scores),
        count(count),
        pairs(pairs),
        pickable(pickable),
        buffer(buffer),
        first(sets, key),
        second(sets + set_words, key),
        end_word(pickable.size()) {}

  // Makes the (empty) label sets ready for a batch's picks.
  void ready_label_sets(std::size_t batch) {
    const std::size_t picks = set_picks(batch, count);
    first.ready(picks);
    second.ready(picks);
  }

  // Withdraws the available candidates that `picks` conflicts with, and
  // gathers in buffer[0, batch) the best of those scoring at least
  // `cutoff` (above it when it is 0), sorted by rank. Returns how many it
  // gathered; sets `short_by_cutoff` when the cutoff kept out a candidate
  // although fewer than `batch` were gathered.
  //
  // The first scan sets the flags from the scores as it goes, which spares
  // a pass over them: only a score above zero can ever be picked, and
  // withdrawing the others from the start changes no pick, since
  // withdrawing them withdraws nothing else.
  template <bool kFirst, class Picks>
  std::size_t gather(const Picks& picks, std::size_t batch, double cutoff, bool& short_by_cutoff) {
    std::size_t filled = 0;
    bool below = false;
    // A score gets in when it is at least `floor`: the cutoff, or the least
    // double above zero; once the buffer has been cut back to `batch`, the
    // least double above the worst score kept, since a later candidate
    // loses a tie with it by its index. A NaN floor lets nothing in.
    double floor = cutoff > 0.0 ? cutoff : kAboveZero;
    std::size_t first_word_left = end_word;
    std::size_t last_word_left = first_word;
    for (std::size_t w = first_word; w < end_word; ++w) {
      const std::size_t base = w * kWordBits;
      const std::size_t end = std::min(count - base, kWordBits);
      const Word bits = kFirst ? at_least(scores + base, end, kAboveZero) : pickable[w];
      if (bits == 0) continue;
      const std::size_t available = set_bits(bits);
      const bool dense = available >= kDenseWord;
      Word conflicts = 0;
      if (dense) {
        for (std::size_t b = 0; b < end; ++b) {
          conflicts |= Word{picks.conflicts(pairs + 2 * (base + b))} << b;
        }
      } else {
        for (Word rest = bits; rest != 0; rest &= rest - 1) {
          const unsigned b = lowest_bit(rest);
          conflicts |= Word{picks.conflicts(pairs + 2 * (base + b))} << b;
        }
      }
      const Word keep = bits & ~conflicts;
      // Of those kept, the ones that may reach the buffer; the floor can
      // rise on the way, so each is tested again.
      const Word high = dense ? keep & at_least(scores + base, end, floor) : keep;
      below |= high != keep;
      for (Word rest = high; rest != 0; rest &= rest - 1) {
        const std::size_t i = base + lowest_bit(rest);
        const double s = scores[i];
        if (!(s >= floor)) {
          below = true;
          continue;
        }
        buffer[filled++] = Ranked{s, static_cast<std::int32_t>(i)};
        if (filled == 2 * batch) {
          std::nth_element(buffer, buffer + batch - 1, buffer + filled, RanksAbove{});
          filled = batch;
          floor = just_above(buffer[batch - 1].score);
        }
      }
      pickable_count = pickable_count + set_bits(keep) - (kFirst ? 0 : available);
      pickable[w] = keep;
      if (keep != 0) {
        if (first_word_left == end_word) first_word_left = w;
        last_word_left = w;
      }
    }
    first_word = first_word_left;
    end_word = first_word_left == end_word ? first_word_left : last_word_left + 1;

    if (filled > batch) {
      std::nth_element(buffer, buffer + batch - 1, buffer + filled, RanksAbove{});
      filled = batch;
    }
    std::sort(buffer, buffer + filled, RanksAbove{});
    short_by_cutoff = filled < batch && below && cutoff > 0.0;
    return filled;
  }

  // A cutoff that should let about three times `batch` of the available
  // candidates through: the score of matching rank in a sample of them, or
  // 0 (everything above zero) when they are few. Before the first scan the
  // sample is read from the scores, and its share of scores above zero
  // stands in for the count of available candidates.
  template <bool kFirst>
  double guess_cutoff(std::size_t batch) const {
    double sample[kSamples];
    std::size_t taken = 0;
    std::size_t available = pickable_count;
    if (kFirst) {
      for (std::size_t k = 0; k < kSamples; ++k) {
        const double s = scores[count * k / kSamples];
        if (s > 0.0) sample[taken++] = s;
      }
      available = count / kSamples * taken;
    } else {
      const std::size_t span = end_word - first_word;
      for (std::size_t k = 0; k < kSamples; ++k) {
        std::size_t w = first_word + span * k / kSamples;
        while (w < end_word && pickable[w] == 0) ++w;
        if (w == end_word) break;
        sample[taken++] = scores[w * kWordBits + lowest_bit(pickable[w])];
      }
    }
    if (available < 8 * batch) return 0.0;
    const std::size_t rank = taken * 3 * batch / available;
    if (rank >= taken) return 0.0;
    std::nth_element(sample, sample + rank, sample + taken, std::greater<double>());
    return sample[rank];
  }

  template <bool kFirst = false, class Picks>
  std::size_t gather_best(const Picks& picks, std::size_t batch) {
    bool short_by_cutoff = false;
    std::size_t filled = gather<kFirst>(picks, batch, guess_cutoff<kFirst>(batch), short_by_cutoff);
    // The guess was too high. The conflicts are gone: gather again from 0.
    if (short_by_cutoff) filled = gather<false>(NoPicks{}, batch, 0.0, short_by_cutoff);
    return filled;
  }

  // Walks the gathered candidates in rank order, withdrawing each: the
  // first of each conflict is picked, the rest are not. The label sets end
  // up holding this batch's picks. Returns the number of picks.
  std::size_t take_picks(std::size_t filled, std::vector<std::int32_t>& selected) {
    std::size_t picked = 0;
    for (std::size_t k = 0; k < filled; ++k) {
      const std::size_t i = static_cast<std::size_t>(buffer[k].index);
      pickable[i / kWordBits] &= ~(Word{1} << (i % kWordBits));
      --pickable_count;
      const double* pair = pairs + 2 * i;
      if (ManyPicks{first, second}.conflicts(pair)) continue;
      selected.push_back(buffer[k].index);
      first.insert(pair[0]);
      second.insert(pair[1]);
      ++picked;
    }
    return picked;
  }

  // Empties the label sets of the last `picked` entries of `selected`.
  void empty_label_sets(const std::vector<std::int32_t>& selected, std::size_t picked) {
    for (std::size_t k = selected.size(); k-- > selected.size() - picked;) {
      const double* pair = pairs + 2 * static_cast<std::size_t>(selected[k]);
      first.erase(pair[0]);
      second.erase(pair[1]);
    }
#if defined(SIFTCAST_CHECKED)
    if (!first.is_empty() || !second.is_empty()) std::abort();
#endif
  }
};

// What a place of the largest batch costs: two in the buffer, and in each
// label set the two slots of its pick, with their filter bits.
constexpr std::size_t kBytesPerBatchPlace =
    2 * sizeof(Ranked) +
    2 * 2 * (sizeof(Word) + (std::size_t{1} << LabelSet::kFilterPerSlotLog2) / 8);

}  // namespace

void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected) {
  if (n <= 0) return;
  const std::size_t count = static_cast<std::size_t>(n);
  // A batch for `pickable` available candidates, at most `wanted`: the
  // least power of two from kMinBatch on that `per` times over covers them.
  const auto batch_for = [](std::size_t wanted, std::size_t pickable, std::size_t per) {
    std::size_t b = std::min(kMinBatch, wanted);
    while (b < wanted && b * per < pickable) b *= 2;
    return std::min(b, wanted);
  };
  // The largest batch: the largest power of two whose places, with the
  // flags, keep within 5 bytes a candidate and a megabyte, and no more
  // than a batch for all the candidates needs.
  const std::size_t flag_words = (count + kWordBits - 1) / kWordBits;
  const std::size_t budget = 5 * count + (std::size_t{1} << 20) - flag_words * sizeof(Word);
  std::size_t cap = kMinBatch;
  while (2 * cap * kBytesPerBatchPlace <= budget) cap *= 2;
  const std::size_t largest = batch_for(std::min(cap, count), count, kFewWithdrawnPerBatch);

  // All working storage, before anything is appended: a flag per
  // candidate, the buffer, and the two label sets with room for the picks
  // of the largest batch (or of a first batch, if that is more). Only the
  // flags are filled now; the sets are made ready for each batch's size.
  std::vector<Word> pickable(flag_words, 0);
  const std::unique_ptr<Ranked[]> buffer(new Ranked[2 * largest]);
  const std::size_t room = LabelSet::words_for(set_picks(largest, count));
  const std::unique_ptr<Word[]> sets(new Word[2 * room]);

  Selection sel(scores, count, pairs, pickable, buffer.get(), sets.get(), room,
                unforeseen_key(sets.get()));

  // A batch for when the picks withdraw many rivals, as in dense lists:
  // the scans withdraw them at little cost, and a larger batch would only
  // sort more of them; and one for when they withdraw few, as when most
  // labels are distinct: then each batch removes little more than itself,
  // and only larger batches keep the number of scans down.
  const auto next_batch = [&](std::size_t batch, bool withdraw_many) {
    return withdraw_many
               ? batch_for(std::min({2 * batch, largest, kManyWithdrawnCap}), sel.pickable_count,
                           kManyWithdrawnPerBatch)
               : batch_for(std::min(2 * batch, largest), sel.pickable_count, kFewWithdrawnPerBatch);
  };
  std::size_t batch = batch_for(std::min(kFirstBatch, largest), count, kManyWithdrawnPerBatch);
  std::size_t filled = sel.gather_best<true>(NoPicks{}, batch);
  std::size_t picked = 0;  // the last batch's picks, at the end of `selected`
  // Available when the last scan began; 0 before the second, since the
  // first scan has no picks to withdraw rivals of and so tells nothing.
  std::size_t pickable_before = 0;
  for (;;) {
    sel.empty_label_sets(selected, picked);
    sel.ready_label_sets(filled);
    // A batch that was not filled held every available candidate.
    const bool complete = filled < batch;
    picked = sel.take_picks(filled, selected);
    if (complete || sel.pickable_count == 0) return;
    // The scan and the walk removed a quarter of the candidates or more.
    const bool withdraw_many =
        pickable_before == 0 || 4 * (pickable_before - sel.pickable_count) >= pickable_before;
    pickable_before = sel.pickable_count;
    batch = next_batch(batch, withdraw_many);
    // A single pick, as after a batch of rivals, is compared alone.
    if (picked == 1) {
      filled = sel.gather_best(FewPicks<1>(pairs, selected, picked), batch);
    } else if (picked <= kDirectPicks) {
      filled = sel.gather_best(FewPicks<kDirectPicks>(pairs, selected, picked), batch);
    } else {
      filled = sel.gather_best(ManyPicks{sel.first, sel.second}, batch);
    }
  }
}
