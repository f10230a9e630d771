// The two cores in their literal forms, as their algorithms are stated: a
// separate pruning scan and search per pick; a size sweep and an update
// sweep over all entries per refinement pass, with the multiplier's closed
// form everywhere, even where it overflows or cancels. Deliberately plain
// and sharing nothing with the cores: the tests compare the cores with them
// bit for bit (and the projection's mended passes with the wide iteration of
// tests/support/wide_projection.h instead), and the benchmarks measure against them.
#pragma once

#include <cstdint>
#include <vector>

void literal_select_matches(const double* scores, std::int32_t n, const double* pairs,
                            std::vector<std::int32_t>& selected);

// The greedy selection as a user would write it without the scans: sort the
// candidates with a score above zero by score, descending and stably (the
// lower index first on ties), then walk them, keeping each whose endpoints
// are both still unused. Labels compare as in the scans: +0.0 equals -0.0,
// NaN equals nothing.
void sort_then_walk_select_matches(const double* scores, std::int32_t n, const double* pairs,
                                   std::vector<std::int32_t>& selected);

void literal_project_elastic_net(const double* x, std::int32_t n, double alpha, double radius,
                                 double* proj, std::int32_t* iters);
