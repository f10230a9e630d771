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
//  - No sort of the candidates: each scan over them ranks the best 4096 to
//    16384 that remain and takes every greedy pick among them; each ranked
//    candidate leaves, so a call makes at most about n / 4096 scans, and
//    about (picks) / (picks per scan) + 1 when picks withdraw many rivals.
//    Endpoint labels are hashed with a multiplier drawn for each call, so
//    that no labels can slow the sets down; the result never depends on it.
//  - Working storage: one bit per candidate, and buffers of at most about
//    1.2 MB whatever n is, all allocated before the first pick. A failed
//    allocation leaves as std::bad_alloc (or std::length_error from
//    `selected`), with `selected` holding what was appended before.
//  - Stateless: calls on separate data may run at the same time.
void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected);
