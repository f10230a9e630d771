// The kernels compiled for AVX2 and AVX-512 in their own target regions
// (kernel_regions.cpp), where GCC or clang builds for x86-64; the rest of
// the build stays on the target's baseline.
#pragma once

#include "distance_kernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define SIFTCAST_CANDIDATE_REGIONS 1

namespace pairsift_candidates {
namespace regions {

TileKernel avx2_kernel(Layout layout);
TileKernel avx512_kernel(Layout layout);
TileFinish avx2_finish();
TileFinish avx512_finish();

}  // namespace regions
}  // namespace pairsift_candidates
#endif
