// The stump scan compiled for avx512f; it runs only where the processor has it.
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>

#pragma GCC target("avx512f")

#include "boost/stumpScanKernel.h"

void
mend::stumpScan::scanGroupAvx512(const std::uint32_t * stream,
                                 std::size_t n,
                                 const double * signedWeights,
                                 groupResult & result)
{
  scanGroupWith<8>(stream, n, signedWeights, result);
}
