// No fused multiply-add in the file that includes this first, whatever the
// build's flags: clang and MSVC take it from the source as well (GCC only
// from -ffp-contract=off, which every build path passes). The projection's
// results are fixed to the bit, each product and sum rounded on its own.
#pragma once

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif
