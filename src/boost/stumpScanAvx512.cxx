// The stump scan compiled for avx512f; it runs only where the processor has it.
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#pragma GCC target("avx512f")

#define MEND_SCAN_AVX512 1
#include "boost/stumpScanKernel.h"

void
mend::stumpScan::scanGroupAvx512(const groupInput & input, double * scratch, groupResult & result)
{
  scanGroupWith<8>(input, scratch, result);
}
