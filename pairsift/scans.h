// The scans: the selection's first phase, while picks withdraw many. Each
// scan over the available candidates withdraws the rivals of the last
// batch's picks and gathers the best of those left, on as many threads as
// the candidates pay for; the picks of each batch are taken in rank order
// on the calling thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "bits.h"
#include "conflicts.h"
#include "label_set.h"

namespace pairsift {

// From this many available candidates in a word of flags on, the scan
// reads the whole word, so that the flags mask outcomes rather than steer
// branches that no predictor could learn.
constexpr std::size_t kDenseWord = 48;
// Candidates read to guess a scan's cutoff.
constexpr std::size_t kSamples = 32;

// A candidate as the scans gather it.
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

// The words of flags that still hold a pickable candidate, as a pass finds
// them: none, or the first and the last.
struct WordsHeld {
  std::size_t first = std::numeric_limits<std::size_t>::max();
  std::size_t last = 0;

  void add(std::size_t w) {
    first = std::min(first, w);
    last = std::max(last, w);
  }
  bool any() const { return first <= last; }
};

// What one thread finds in its runs of a scan's words: the words that
// still hold a pickable candidate, the flags it cleared, the bits of the
// least and the top score left, and the best candidates it gathered; in
// cache lines of its own, away from the other threads'.
struct alignas(64) Tally {
  WordsHeld held;
  std::size_t cleared = 0;  // flags cleared (for the first scan, flags set, negated)
  Word least = ~Word{0};
  Word top = 0;
  Ranked* buffer = nullptr;  // room for twice the batch
  std::size_t filled = 0;
  double floor = 0.0;
  bool below = false;

  // The best `batch` of the buffer, at its start, unordered.
  void cut_to(std::size_t batch) {
    if (filled <= batch) return;
    std::nth_element(buffer, buffer + batch - 1, buffer + filled, RanksAbove{});
    filled = batch;
  }
};

// The scans of one call, and their state.
struct Scans {
  const double* scores;
  std::size_t count;
  const double* pairs;
  std::vector<Word>& pickable;     // a flag per candidate, set while it can be picked
  Ranked* buffer;                  // room for twice the largest batch, a thread
  std::size_t room;                // the largest batch
  LabelSet first;                  // the first endpoints of the last batch's picks
  LabelSet second;                 // and their second endpoints
  Stop& stop;                      // the caller's, asked as the scans go
  Crew& crew;                      // the threads the scans may take
  int workers;                     // as many as `buffer` has room for
  std::vector<Tally> tallies;      // one for each of them
  std::size_t pickable_count = 0;  // set bits of `pickable`
  std::size_t first_word = 0;      // every word outside [first_word, end_word) is clear
  std::size_t end_word = 0;

  Scans(const double* scores, std::size_t count, const double* pairs, std::vector<Word>& pickable,
        Ranked* buffer, std::size_t room, Word* sets, std::size_t set_words, Word key, Stop& stop,
        Crew& crew, int workers)
      : scores(scores),
        count(count),
        pairs(pairs),
        pickable(pickable),
        buffer(buffer),
        room(room),
        first(sets, key),
        second(sets + set_words, key),
        stop(stop),
        crew(crew),
        workers(workers),
        tallies(static_cast<std::size_t>(workers)),
        end_word(pickable.size()) {}

  // Makes the (empty) label sets ready for a batch of `picks`.
  void ready_label_sets(std::size_t picks) {
    first.ready(picks);
    second.ready(picks);
  }

  // The bits of word `bits` (candidates from `base`, `end` of them) whose
  // candidates conflict with `picks`; a dense word reads every candidate.
  template <class Picks>
  Word conflicts_in(const Picks& picks, std::size_t base, std::size_t end, Word bits,
                    bool dense) const {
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
    return conflicts;
  }

  // Runs f(from, to, stop, tally) over the scan's words, on as many threads
  // as the pickable candidates pay for, each thread with its own tally,
  // its buffer's floor at `floor`; then narrows the words to those that
  // still hold a pickable candidate and counts the flags left. Returns the
  // tallies of the threads that took part.
  template <class F>
  std::pair<Tally*, Tally*> scan(std::size_t candidates, double floor, F&& f) {
    const int w = std::min(workers, crew.workers_for(candidates));
    for (std::size_t t = 0; t < static_cast<std::size_t>(w); ++t) {
      tallies[t] = Tally{};
      tallies[t].buffer = buffer + t * 2 * room;
      tallies[t].floor = floor;
    }
    crew.runs(w, first_word, end_word, Crew::kRunsPerThread * static_cast<std::size_t>(w),
              [&](std::size_t from, std::size_t to, Stop& s, int worker) {
                f(from, to, s, tallies[static_cast<std::size_t>(worker)]);
              });
    std::size_t first = end_word;
    std::size_t last = 0;
    for (std::size_t t = 0; t < static_cast<std::size_t>(w); ++t) {
      pickable_count -= tallies[t].cleared;
      if (tallies[t].held.any()) {
        first = std::min(first, tallies[t].held.first);
        last = std::max(last, tallies[t].held.last);
      }
    }
    if (first == end_word) {
      first_word = end_word;
    } else {
      first_word = first;
      end_word = last + 1;
    }
    return {tallies.data(), tallies.data() + w};
  }

  // The bits of the least and the top score of the pickable candidates.
  ScoreSpan score_span() {
    const auto [begin, end] =
        scan(pickable_count, 0.0,
             [&](std::size_t from, std::size_t to, Stop& s, Tally& t) { span_in(from, to, s, t); });
    ScoreSpan span{~Word{0}, 0};
    for (const Tally* t = begin; t != end; ++t) {
      span.least = std::min(span.least, t->least);
      span.top = std::max(span.top, t->top);
    }
    return span;
  }

  // Writes word w's flags back, `keep` of the `available` left, into a
  // pass's count of flags cleared and its words still held.
  void write_back(std::size_t w, Word keep, std::size_t available, std::size_t& cleared,
                  WordsHeld& held) {
    cleared += available - set_bits(keep);
    pickable[w] = keep;
    if (keep != 0) held.add(w);
  }

  // One thread's part of it: words [from, to), which keep their flags.
  void span_in(std::size_t from, std::size_t to, Stop& s, Tally& tally) {
    Word least = tally.least;
    Word top = tally.top;
    WordsHeld held = tally.held;
    for (std::size_t w = from; w < to; ++w) {
      if (s.at(w)) break;
      const Word bits = pickable[w];
      if (bits == 0) continue;
      const std::size_t base = w * kWordBits;
      for (Word rest = bits; rest != 0; rest &= rest - 1) {
        const Word sb = score_bits(scores[base + lowest_bit(rest)]);
        least = std::min(least, sb);
        top = std::max(top, sb);
      }
      held.add(w);
    }
    tally.least = least;
    tally.top = top;
    tally.held = held;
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
  //
  // Where threads share the scan, each gathers the best of its runs; the
  // best `batch` of all that they gathered are the same candidates,
  // whichever thread took which run.
  template <bool kFirst, class Picks>
  std::size_t gather(const Picks& picks, std::size_t batch, double cutoff, bool& short_by_cutoff) {
    // A score gets in when it is at least the floor: the cutoff, or the
    // least double above zero.
    const auto [begin, end] =
        scan(kFirst ? count : pickable_count, cutoff > 0.0 ? cutoff : kAboveZero,
             [&](std::size_t from, std::size_t to, Stop& s, Tally& t) {
               gather_in<kFirst>(picks, batch, from, to, s, t);
             });
    if (stop.said) return 0;
    // Each thread's best, moved down to follow the previous thread's.
    std::size_t filled = 0;
    bool below = false;
    for (Tally* t = begin; t != end; ++t) {
      t->cut_to(batch);
      std::memmove(buffer + filled, t->buffer, t->filled * sizeof(Ranked));
      filled += t->filled;
      below |= t->below;
    }
    if (filled > batch) {
      std::nth_element(buffer, buffer + batch - 1, buffer + filled, RanksAbove{});
      filled = batch;
    }
    std::sort(buffer, buffer + filled, RanksAbove{});
    short_by_cutoff = filled < batch && below && cutoff > 0.0;
    return filled;
  }

  // One thread's part of a gather: words [from, to), the tally's fields
  // in locals as it goes.
  template <bool kFirst, class Picks>
  void gather_in(const Picks& picks, std::size_t batch, std::size_t from, std::size_t to, Stop& s,
                 Tally& tally) {
    Ranked* const gathered = tally.buffer;
    std::size_t filled = tally.filled;
    double floor = tally.floor;
    bool below = tally.below;
    std::size_t cleared = tally.cleared;
    WordsHeld held = tally.held;
    // Once the buffer has been cut back to `batch`, the floor is the least
    // double above the worst score kept, since a later candidate loses a
    // tie with it by its index. A NaN floor lets nothing in.
    for (std::size_t w = from; w < to; ++w) {
      if (s.at(w)) break;
      const std::size_t base = w * kWordBits;
      const std::size_t end = std::min(count - base, kWordBits);
      const Word bits = kFirst ? at_least(scores + base, end, kAboveZero) : pickable[w];
      if (bits == 0) continue;
      const std::size_t available = set_bits(bits);
      const bool dense = available >= kDenseWord;
      const Word keep = bits & ~conflicts_in(picks, base, end, bits, dense);
      // Of those kept, the ones that may reach the buffer; the floor can
      // rise on the way, so each is tested again.
      const Word high = dense ? keep & at_least(scores + base, end, floor) : keep;
      below |= high != keep;
      for (Word rest = high; rest != 0; rest &= rest - 1) {
        const std::size_t i = base + lowest_bit(rest);
        const double sc = scores[i];
        if (!(sc >= floor)) {
          below = true;
          continue;
        }
        gathered[filled++] = Ranked{sc, static_cast<std::int32_t>(i)};
        if (filled == 2 * batch) {
          std::nth_element(gathered, gathered + batch - 1, gathered + filled, RanksAbove{});
          filled = batch;
          floor = just_above(gathered[batch - 1].score);
        }
      }
      write_back(w, keep, kFirst ? 0 : available, cleared, held);
    }
    tally.filled = filled;
    tally.floor = floor;
    tally.below = below;
    tally.cleared = cleared;
    tally.held = held;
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

  // Undoes take_picks: the `filled` gathered candidates pickable again and
  // the `picked` picks among them taken off the end of `selected`, so that
  // a walk that ranks them again makes the same picks of them.
  void put_back(std::size_t filled, std::vector<std::int32_t>& selected, std::size_t picked) {
    for (std::size_t k = 0; k < filled; ++k) {
      const std::size_t i = static_cast<std::size_t>(buffer[k].index);
      pickable[i / kWordBits] |= Word{1} << (i % kWordBits);
    }
    pickable_count += filled;
    selected.resize(selected.size() - picked);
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

}  // namespace pairsift
