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
//  - The result is the greedy selection, not a matching of greatest total score.
//  - No sort of all the candidates: each scan over those that remain
//    withdraws the rivals of the last batch's picks and ranks the best of
//    the rest, and the walk of that batch takes every greedy pick in it.
//    Every candidate of a batch leaves, so scans are bounded by the batch
//    sizes: while the picks withdraw many rivals (a scan and its walk
//    remove a quarter of the candidates or more), a batch is a sixteenth of
//    those available, at most 16384, since the scans withdraw rivals
//    cheaply; while they withdraw few, as when labels are mostly distinct,
//    a batch is about a quarter of them, capped by the storage below, so
//    that a candidate is visited a bounded number of times whatever n.
//    Endpoint labels are hashed with a key drawn for each call, through a
//    full 64-bit mix, so that no labels can slow the sets down; the result
//    never depends on it.
//  - Working storage: one bit per candidate, a buffer of the largest batch
//    and two label sets for its picks, at most 5 bytes a candidate and a
//    megabyte in all, allocated before the first pick. A failed
//    allocation leaves as std::bad_alloc (or std::length_error from
//    `selected`), with `selected` holding what was appended before.
//  - Stateless: calls on separate data may run at the same time.
void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected);
