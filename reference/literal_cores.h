// The two cores written out step by step as their algorithms are stated:
// a separate pruning scan and search per pick, a separate size sweep and
// update sweep per refinement pass, and the multiplier's closed form replaced
// by its sound equivalent only where it overflows or cancels. Deliberately
// plain; the tests compare the real cores with them bit for bit and the
// benchmarks measure against them.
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

// The same steps with the multiplier's closed form everywhere, even where it
// overflows or cancels: what the mended form keeps to the bit in common use.
void closed_form_project_elastic_net(const double* x, std::int32_t n, double alpha, double radius,
                                     double* proj, std::int32_t* iters);
