// Projection onto the nonnegative part of an elastic-net ball by an
// active-set closed form.
#pragma once

#include <cstdint>
#include <vector>

// The size of a vector v over a set of entries is the sum, in ascending index
// order, of ((v_i * alpha) * v_i) + (v_i * (1 - alpha)), signs kept.
//
// If the size of x is below `radius`, x is copied into proj bit for bit.
// Otherwise the multiplier that brings the size of (x - shift) / scale to
// `radius` is solved in closed form; every entry that comes out negative is
// held at zero and the rest are solved again, until a pass removes nothing.
// A size equal to the radius is projected, not copied. For an x without
// negative entries the result is the Euclidean projection onto
// { w : w >= 0, size(w) <= radius }.
//
// *iters is set to 0 first of all, then counts the refinement passes made
// after the first closed-form pass (at most n).
//
// Contract:
//  - x holds n doubles and proj has room for n; n of 0 or less reads and
//    writes nothing. proj must not overlap x: x is read again in every pass.
//  - The arithmetic is fixed to the bit: IEEE double, each operation rounded
//    on its own in the order written in the source, no fused multiply-add.
//    NaN in x, alpha or radius gives NaN throughout and *iters 0, and so
//    does an infinite entry of x.
//  - The domain: alpha in (0, 1) and a radius above 0 (or +infinity), as
//    the entry point lets through, and NaN. Calls outside it (alpha of 0 or
//    1 or beyond, a radius of 0 or below) are safe, reading and writing
//    only x, proj and *iters and returning, and their results are
//    unspecified (for alpha 0 or 1 the closed form divides by zero).
//  - The guarantee: a finite x >= 0 gets finite entries, and any x entries
//    within about 2^16 eps of the largest magnitude of the exact iteration,
//    while the sizes and the radius are normal doubles; a size that
//    overflows inside an infinite radius is copied. Where the closed form's
//    multiplier, mu = (m - h) / -(m alpha), or its scale mu alpha + 1 would
//    overflow or cancel, an equal form that does neither is taken, and
//    beyond 2^1000 x and the radius are scaled by a power of two; elsewhere
//    every bit is the closed form's. docs/numerics.md (installed with the
//    README) says where and why.
//  - The copy allocates nothing; a projection allocates one 32-bit index
//    per entry (the list of active entries, of which only the part that
//    the closed-form pass keeps is ever written), and a failed allocation
//    leaves as std::bad_alloc before proj is written. Each refinement pass
//    visits only the entries still active, in ascending order, so every
//    sum is formed as over all entries with the removed ones left out.
//  - Stopping early: a `stop_check` other than null is asked, with
//    `stop_context`, on the calling thread, only where n is 65536 or more
//    (smaller projections, as of a matrix's columns, are asked about by
//    their caller between them): within every sweep of the entries (the
//    size, the passes, the copy and the result) once a million entries,
//    before each sweep that is not a pass, and between passes once a
//    million entries have been swept since it was last asked (the two or
//    three sweeps of a mended pass, where the closed form overflows or
//    cancels, ask nothing between them: a few milliseconds at most on
//    the largest x). Once it returns true the call returns at its next
//    check, with its working storage released and proj and *iters
//    unspecified. Without one, nothing is asked and nothing changes.
//  - Stateless: calls on separate data may run at the same time.
void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters, bool (*stop_check)(void*) = nullptr,
                         void* stop_context = nullptr);

// The same projection, bit for bit, with the list of active entries kept in
// `work`, which grows to n and is left so for the next call: a caller that
// projects many vectors allocates once. Nothing else is read from it.
void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters, std::vector<std::int32_t>& work,
                         bool (*stop_check)(void*) = nullptr, void* stop_context = nullptr);
