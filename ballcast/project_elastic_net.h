// Projection onto the nonnegative part of an elastic-net ball by an
// active-set closed form.
#pragma once

#include <cstdint>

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
//  - The multiplier's closed form, mu = (m - h) / -(m alpha), is kept where
//    it is sound. Where disc overflows, or m - h keeps fewer than 16 bits,
//    the same multiplier is taken as mu = 2 d / (h + m), with h = sqrt(m)
//    sqrt(m + 2 alpha d), and beyond 2^1000 with x and the radius scaled by
//    a power of two. So a finite x >= 0 gets finite entries, within about
//    2^16 eps max(x) of the projection while its size and the radius are
//    normal doubles, and a size that overflows inside an infinite radius
//    is copied.
//  - The copy allocates nothing; a projection allocates one flag per entry,
//    and a failed allocation leaves as std::bad_alloc before proj is written.
//  - Stateless: calls on separate data may run at the same time.
void project_elastic_net(const double* x, std::int32_t n, double alpha, double radius, double* proj,
                         std::int32_t* iters);
