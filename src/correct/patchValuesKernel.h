// The patch values of a run of voxels, written once for every vector width:
// each translation unit that includes it compiles it for its own instruction
// set. Everything here has internal linkage, so no copy built for a wider set
// can stand in for another. Include it after the standard headers and the
// target pragma, and nothing after it.
#pragma once

#include <cstddef>
#include <immintrin.h>

namespace
{

/// W values side by side, as floats and as doubles; every conversion and
/// subtraction is element by element, rounding as the scalar one does.
template<int W>
struct patchLanes
{
  typedef float single __attribute__((vector_size(4 * W)));
  typedef double real __attribute__((vector_size(8 * W)));
};

/// Each float as a double. g++ 12 widens eight floats in two halves and
/// joins them, so the AVX-512 form names the one instruction that does it
/// (the all-ones mask keeps it unmasked, and spares the uninitialised
/// operand g++ warns of in the plain intrinsic).
template<int W>
inline typename patchLanes<W>::real
widen(typename patchLanes<W>::single v)
{
  if constexpr (W == 8)
  {
    return (typename patchLanes<W>::real)_mm512_mask_cvtps_pd(_mm512_setzero_pd(), 0xFF, (__m256)v);
  }
  else
  {
    return __builtin_convertvector(v, typename patchLanes<W>::real);
  }
}

template<int W>
void
readPatchValues(const float * from, std::size_t count, bool centered, double mean, double * to)
{
  using single = typename patchLanes<W>::single;
  using real = typename patchLanes<W>::real;
  const std::size_t whole = count - count % W;
  if (centered)
  {
    for (std::size_t j = 0; j < whole; j += W)
    {
      single v;
      __builtin_memcpy(&v, from + j, sizeof(v));
      const real centeredValue = widen<W>(v) - mean;
      const real stored = widen<W>(__builtin_convertvector(centeredValue, single));
      __builtin_memcpy(to + j, &stored, sizeof(stored));
    }
    for (std::size_t j = whole; j < count; ++j)
    {
      to[j] = static_cast<double>(static_cast<float>(static_cast<double>(from[j]) - mean));
    }
    return;
  }
  for (std::size_t j = 0; j < whole; j += W)
  {
    single v;
    __builtin_memcpy(&v, from + j, sizeof(v));
    const real stored = widen<W>(v);
    __builtin_memcpy(to + j, &stored, sizeof(stored));
  }
  for (std::size_t j = whole; j < count; ++j)
  {
    to[j] = static_cast<double>(from[j]);
  }
}

} // namespace
