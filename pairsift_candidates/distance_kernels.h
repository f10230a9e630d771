// The distances of a tile of descriptor pairs, in each set of vector lanes,
// on descriptors laid out for them; and the choice of set.
//
// A tile is kTileRows rows of the first matrix against a group of
// kGroupRows rows of the second. Every kernel adds each pair's share of a
// run of steps into acc[r * kGroupRows + g] (row r of the tile, row g of
// the group), in whole numbers (exact) or, for reals, per pair from the
// first step to the last with each operation rounded on its own, so that
// every set gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pairsift_candidates {

constexpr int kTileRows = 4;
constexpr int kGroupRows = 16;

// The layouts, by what the descriptors hold:
//  - bytes: whole numbers 0-255 under l2. A step is 4 columns. A row of
//    the first matrix: for each step its columns 0, 2, 1 and 3 as 16-bit
//    whole numbers (so that, read as two uint32 on x86, each holds the
//    halves of one multiply-add of pairs). A group: for each step, the
//    4 bytes of each of its 16 rows. The kernel adds the dot products.
//  - bits: uint8 rows of packed bits under hamming. A step is a uint64 of
//    8 bytes, little-endian. A row: its words; a group: for each word,
//    its 16 rows' words. The kernel adds the differing bits.
//  - reals: any other l2. A step is a column, as a double. A row: its
//    doubles; a group: for each column, its 16 rows' doubles. The kernel
//    adds the squared differences.
// Past the last column, rows and groups hold zeros.
enum class Layout { bytes, bits, reals };

// The sets of lanes: plain loops; AVX2; AVX-512 with its integer dot
// product and bit count instructions.
enum class Lanes { plain, avx2, avx512 };

// Whether this build has the set and this processor runs it.
bool lanes_run_here(Lanes lanes);
// Every set that runs here, plain first; and a set's name.
std::vector<Lanes> lanes_here();
std::string lanes_name(Lanes lanes);

// The fastest set that runs here, unless a test forced one.
Lanes lanes_in_use();
// For tests and fuzzers: lanes_in_use() gives `lanes` from now on, if it
// runs here (else nothing changes and false). Not while a search runs.
bool force_lanes(Lanes lanes);
void unforce_lanes();

// A tile's rows: the first at `rows`, the next each `row_stride` bytes on.
// Steps [from, to) of a group at `group` (at most kMostByteSteps of
// bytes), added to the sums in acc, or, from step 0, making them.
using TileKernel = void (*)(const unsigned char* rows, std::size_t row_stride,
                            const unsigned char* group, std::size_t from, std::size_t to,
                            double* acc);
constexpr std::size_t kMostByteSteps = 8192;  // 32768 columns: dot products stay in 31 bits

TileKernel tile_kernel(Lanes lanes, Layout layout);

// A tile's sums made distances as ranked, in place: for bytes (where the
// squares are given, else nothing changes) |a|^2 + |b|^2 - 2 a.b, every
// term a whole number held exactly; and for each tile row r the group's
// rows, one bit each, whose distance is not above farthest[r] (a NaN
// included): the only ones that can be among the nearest.
using TileFinish = void (*)(double* acc, const double* row_squares, const double* group_squares,
                            const double* farthest, unsigned* masks);
TileFinish tile_finish(Lanes lanes);

// The columns a step takes: 4 bytes, 8 bytes of bits, or one real.
std::size_t columns_per_step(Layout layout);

// The bytes a step takes in a row of the first matrix and in a group.
std::size_t row_step_bytes(Layout layout);
std::size_t group_step_bytes(Layout layout);

}  // namespace pairsift_candidates
