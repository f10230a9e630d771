#include "select_matches.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bits.h"
#include "bucket_walk.h"
#include "conflicts.h"
#include "label_crowding.h"
#include "label_set.h"
#include "own_ids.h"
#include "scans.h"

// How it works. The greedy order is the rank order: score descending, index
// ascending. It runs in two phases.
//
// Scans, while picks withdraw many (scans.h). One scan over the available
// candidates withdraws those that conflict with the previous batch of
// picks and keeps the best `batch` survivors by rank. Walking them in rank
// order, each either conflicts with a pick made earlier in the walk (and is
// withdrawn) or is exactly the next greedy pick, since every candidate left
// outside ranks below all of them. So a scan takes many picks instead of
// one and removes at least min(batch, available) candidates; only the
// batch is sorted. Where picks withdraw many rivals, as in dense all-pairs
// lists, this is the cheapest way: a scan withdraws most of the candidates
// for the cost of reading them, and little is ever ranked.
//
// The walk by rank buckets (bucket_walk.h), once a scan and its walk remove
// less than three quarters of the candidates, or at once after a first
// batch whose picks withdraw few (see the batch sizes below). The scans
// would then visit each candidate many times; instead the rest are spread
// into buckets by their scores' bits, ranked once, bucket by bucket, and
// walked with the labels of the picks held as bits, each candidate's two
// labels turned into small ids first: where a side's labels are whole
// numbers close together they are their own ids (own_ids.h), carried in
// the bucket entries; otherwise a table of the labels gives them
// (label_ids.h). The last batch goes to the walk too, pickable again: its
// picks are the walk's first, made afresh, and withdraw their rivals as
// the walk meets them, which spares a scan to withdraw them.
//
// Storage: the scans' flags, a buffer a thread and two label sets, a few
// bytes a candidate; the walk's, about 21 bytes a candidate at most, taken
// when the scans' is given back; all of it released before the call
// returns.
//
// Threads. What a scan finds, the check for labels as their own ids, the
// spreading into buckets (each thread counts and places a run of words,
// the runs in index order within a bucket) and the ranking of each bucket
// do not hang on the order in which the picks are made, so they are shared
// out among the threads the caller allows and the work pays for (a thread
// for each 2^17 candidates of the pass, Crew in bits.h); each thread's
// share, and how the shares are put together, give the same bits whatever
// the count. The picks themselves, each of which depends on all before it,
// are taken on the calling thread. The threads are started for the call
// and joined before it returns.

namespace {

using pairsift::BucketWalk;
using pairsift::Crew;
using pairsift::FewPicks;
using pairsift::kWordBits;
using pairsift::LabelSet;
using pairsift::ManyPicks;
using pairsift::NoPicks;
using pairsift::Ranked;
using pairsift::Scans;
using pairsift::Stop;
using pairsift::Word;

// Batch sizes. Larger batches mean fewer scans of the candidates, but each
// costs a sort of its size, so a batch is held to about a sixteenth of the
// available candidates, to no more than kLargestBatch and no fewer than
// kMinBatch. The first is at most kFirstBatch, and each full one is
// followed by one twice as large: when the first batch already holds every
// pick, as when the best candidates are all rivals, nothing larger is ever
// sorted. Every candidate of a batch leaves, picked or withdrawn.
//
// The hand-over. The scans go on while each removes three quarters of the
// candidates or more, or, with fewer than kWalkFrom left, a quarter or
// more; so they are few whatever n and the input. Where the labels do not
// crowd (label_crowding.h), the first batch is smaller, about a 128th of
// the candidates (kProbePer): a probe. If its walk withdraws no more than
// three quarters of it (kProbeKept), its picks are unlikely to withdraw
// many of the rest, and everything goes to the walk at once, so that the
// scans cost one read of the scores.
//
// Few candidates, fewer than kScansOnlyBelow, or fewer than
// kTableScansOnlyBelow whose labels need a table of ids (as a sample of
// them tells), never reach the walk: its set-up costs more than the scans
// it would spare. Once the scans remove less than a quarter, their batches
// are a quarter of the candidates left (kFewPerBatch).
constexpr std::size_t kFirstBatch = 4096;
constexpr std::size_t kPerBatch = 16;
constexpr std::size_t kFewPerBatch = 4;
constexpr std::size_t kLargestBatch = 16384;
constexpr std::size_t kMinBatch = 64;
constexpr std::size_t kWalkFrom = 16384;
constexpr std::size_t kProbePer = 128;
constexpr std::size_t kProbeKept = 4;
constexpr std::size_t kScansOnlyBelow = 2048;
constexpr std::size_t kTableScansOnlyBelow = 8192;
// Up to this many picks, the next scan compares with them directly; a hash
// lookup costs several times more per candidate.
constexpr std::size_t kDirectPicks = 4;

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

}  // namespace

void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected, bool (*stop_check)(void*),
                    void* stop_context, int threads) {
  if (n <= 0) return;
  Stop stop{{stop_check, stop_context}};
  Crew crew(threads, stop);
  const std::size_t count = static_cast<std::size_t>(n);
  // A batch for `pickable` available candidates, at most `wanted`: the
  // least power of two from kMinBatch on that `per` times over covers them.
  const auto batch_for = [](std::size_t wanted, std::size_t pickable, std::size_t per) {
    std::size_t b = std::min(kMinBatch, wanted);
    while (b < wanted && b * per < pickable) b *= 2;
    return std::min(b, wanted);
  };
  // The labels of a sample of candidates, where the count leaves anything
  // to tell.
  const pairsift::LabelSample sample =
      count < kScansOnlyBelow ? pairsift::LabelSample{} : pairsift::sample_labels(pairs, count);
  const bool scans_only =
      count < kScansOnlyBelow || (count < kTableScansOnlyBelow && !sample.own_ids_likely);
  const std::size_t largest =
      batch_for(std::min(kLargestBatch, count), count, scans_only ? kFewPerBatch : kPerBatch);

  // The storage of the scans, before anything is appended: a flag per
  // candidate, the buffer, and the two label sets with room for the picks
  // of the largest batch (or of a first batch, if that is more), a buffer
  // for each thread that a scan may take. Only the flags are filled now;
  // the sets are made ready for each batch's size.
  const std::size_t flag_words = (count + kWordBits - 1) / kWordBits;
  // Cleared in runs that ask: at 2^31 candidates the flags are 256 MB.
  std::vector<Word> pickable;
  if (!siftcast::zeros_in_stop_runs(pickable, flag_words, stop)) return;
  const int workers = crew.workers_for(count);
  std::unique_ptr<Ranked[]> buffer(new Ranked[2 * largest * static_cast<std::size_t>(workers)]);
  const std::size_t room = LabelSet::words_for(set_picks(largest, count));
  std::unique_ptr<Word[]> sets(new Word[2 * room]);
  const Word key = unforeseen_key(sets.get());

  Scans sel(scores, count, pairs, pickable, buffer.get(), largest, sets.get(), room, key, stop,
            crew, workers);

  // Hands every candidate left to the walk by rank buckets, the last
  // batch's among them again, so that the walk withdraws the rivals of its
  // picks as it makes them afresh; the storage of the scans goes first, so
  // that the walk's can take its place.
  const auto walk_the_rest = [&](std::size_t filled, std::size_t picked) {
    sel.put_back(filled, selected, picked);
    const pairsift::ScoreSpan span = sel.score_span();
    buffer.reset();
    sets.reset();
    if (stop.said) return;
    const pairsift::Pickable left{pickable, sel.first_word, sel.end_word, sel.pickable_count};
    pairsift::OwnIds own[2];
    pairsift::find_own_ids(pairs, left, crew, own);
    if (stop.said) return;
    if (own[0].hold && own[1].hold) {
      BucketWalk<pairsift::IdEntry>(scores, pairs, left, span, own, crew).run(selected);
    } else {
      BucketWalk<pairsift::Entry>(scores, pairs, left, span, key, crew).run(selected);
    }
  };

  const bool probe = !scans_only && !sample.crowded;
  std::size_t batch =
      batch_for(std::min(kFirstBatch, largest), count, probe ? kProbePer : kPerBatch);
  std::size_t filled = sel.gather_best<true>(NoPicks{}, batch);
  if (stop.said) return;
  std::size_t picked = 0;  // the last batch's picks, at the end of `selected`
  // Calls f with the last batch's picks as the next scan compares them: a
  // single pick, as after a batch of rivals, alone; a few directly; more
  // through the label sets.
  const auto with_last_picks = [&](auto&& f) {
    if (picked == 1) return f(FewPicks<1>(pairs, selected, picked));
    if (picked <= kDirectPicks) return f(FewPicks<kDirectPicks>(pairs, selected, picked));
    return f(ManyPicks{sel.first, sel.second});
  };
  // Available when the last scan began; 0 before the second, since the
  // first scan has no picks to withdraw rivals of and so tells nothing.
  std::size_t pickable_before = 0;
  for (;;) {
    sel.empty_label_sets(selected, picked);
    sel.ready_label_sets(set_picks(filled, count));
    // A batch that was not filled held every available candidate.
    const bool complete = filled < batch;
    picked = sel.take_picks(filled, selected);
    if (complete || sel.pickable_count == 0) return;
    // The scans hand over once they remove little: after the probe, where
    // its walk withdrew at most three quarters of it; after a later batch,
    // where the scan and the walk removed less than a quarter of the
    // candidates, or less than three quarters with kWalkFrom or more left.
    const std::size_t removed = 4 * (pickable_before - sel.pickable_count);
    const bool removed_many = removed >= pickable_before;
    const bool removed_most = removed >= 3 * pickable_before;
    const bool walk =
        pickable_before == 0
            ? probe && kProbeKept * picked >= filled
            : !scans_only && (!removed_many || (!removed_most && sel.pickable_count >= kWalkFrom));
    if (walk) return walk_the_rest(filled, picked);
    const std::size_t per = pickable_before == 0 || removed_many ? kPerBatch : kFewPerBatch;
    pickable_before = sel.pickable_count;
    batch = batch_for(std::min(2 * batch, largest), sel.pickable_count, per);
    filled = with_last_picks([&](const auto& picks) { return sel.gather_best(picks, batch); });
    if (stop.said) return;
  }
}
