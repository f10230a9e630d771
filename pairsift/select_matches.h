// Greedy one-to-one selection among scored candidate matches.
#pragma once

#include <cstdint>
#include <vector>

// Picks, again and again, the still-available candidate with the highest
// score above zero (the lowest index on ties), appends its 0-based index to
// `selected` and withdraws every still-available candidate that shares its
// first endpoint or its second endpoint.
//
// Candidate i has score scores[i], first endpoint pairs[2i] and second
// endpoint pairs[2i+1]: `pairs` is a 2-by-n matrix stored column by column.
// Endpoints are labels compared as doubles: NaN equals nothing (itself
// included), +0.0 equals -0.0, and first endpoints are compared only with
// first endpoints, second only with second.
//
// Contract:
//  - `scores` holds at least n doubles and `pairs` at least 2n; nothing past
//    candidate n-1 is read. An n of 0 or less means no candidates: nothing is
//    read and nothing is allocated.
//  - `selected` is only appended to, so what it already holds stays ahead.
//    Before the walk by rank buckets it is given room for every pick the
//    walk can still make (4 bytes a candidate left; untouched until
//    written), so that it is never copied whole while the walk runs.
//  - The result is the greedy selection, not a matching of greatest total score.
//  - Cost: about that of sorting the candidates that score above zero, or
//    less where picks withdraw many rivals (select_matches.cpp tells how).
//    Where a side's labels are all whole numbers (or NaN) spanning fewer
//    than 4 per candidate, as indices of keypoints are, they serve as
//    their own ids; other labels are hashed with a key drawn for each call,
//    so that no labels can slow the tables down. The result never depends
//    on either.
//  - Threads: `threads` is the most threads to use, the calling one
//    included (at most 256); 0 or less takes as many as the work pays for
//    (one for each 2^17 candidates a pass handles, so none below 2^18),
//    up to the cores this process may run on.
//    The passes over the candidates whose outcome does not hang on the
//    order of the picks are shared out (the scans, the ids' checks, the
//    spreading into rank buckets and their ranking); the picks themselves
//    are made on the calling thread. The result is the same whatever the
//    count. Threads are started for the call and joined before it returns;
//    if the system cannot start one, those running take its share. Other
//    threads read the inputs and write only the call's working storage.
//  - Working storage: at most 24 bytes a candidate and a megabyte in all
//    (about 21 bytes a candidate where most candidates are left to the
//    walk, 1 to 3 where scans withdraw most of them), and under a megabyte
//    more for each thread past the first, besides `selected`. The scans'
//    storage is allocated before the first pick; the walk's after them;
//    all of it on the calling thread. A failed allocation leaves as
//    std::bad_alloc (or std::length_error from `selected`), with `selected`
//    holding what was appended before, and the working storage released.
//  - Stopping early: a `stop_check` other than null is called with
//    `stop_context` at least once every 2^20 candidates that any step on
//    any thread handles (comparisons, for the ranking of a bucket that
//    holds more than 2^16), about a millisecond of work, however the scores
//    crowd, once every 2 MiB while the flags, the label table and the used
//    bits are cleared or filled, and every 4096 candidates as the bucket
//    entries are first written: on the calling thread alone with one thread, else from any of
//    them, one at a time. Once it returns true the call returns at its next
//    check, after every thread has joined, with its working storage
//    released and `selected` holding an unspecified list; it is not asked
//    again. Without one, nothing is asked and nothing changes.
//  - Stateless: calls on separate data may run at the same time.
void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected, bool (*stop_check)(void*) = nullptr,
                    void* stop_context = nullptr, int threads = 1);
