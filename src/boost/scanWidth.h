// The vector widths the trainer's stump scan can run at.
#pragma once

#include <cstddef>

namespace mend
{

/// Vector widths of the stump scan (doubles per vector); all give the same bits.
enum class scanWidth
{
  automatic = 0, ///< the widest this processor has
  scalar = 1,
  sse2 = 2,
  avx2 = 4,
  avx512 = 8
};

/// The trainer's choice of how far ahead the stump scan fetches weights into
/// the cache: by the size of the weight array and the processor's cache.
constexpr std::size_t automaticGatherAhead = ~std::size_t(0);

/// Whether this processor runs the width (automatic and the portable widths always).
bool
scanWidthSupported(scanWidth width);

/// Of one kernel's three forms, the widest this processor runs (every form
/// gives the same bits).
template<class Kernel>
Kernel
widestKernel(Kernel avx512, Kernel avx2, Kernel sse2)
{
  return scanWidthSupported(scanWidth::avx512) ? avx512 : scanWidthSupported(scanWidth::avx2) ? avx2 : sse2;
}

} // namespace mend
