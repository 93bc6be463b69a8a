// The stump scan compiled for avx512f; it runs only where the processor has it.
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// clang (the fuzz build) takes the target as an attribute on every function
// that follows, g++ as a pragma; both only for this file.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

#define MEND_SCAN_AVX512 1
#include "boost/stumpScanKernel.h"

void
mend::stumpScan::scanGroupAvx512(const groupInput & input, double * scratch, groupResult & result)
{
  scanGroupWith<8>(input, scratch, result);
}

void
mend::stumpScan::screenGroupAvx512(const screenInput & input, double best[groupLanes])
{
  screenGroupWith<8>(input, best);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
