// The trainer's transposition of the sample matrix: in place by cycles, or
// through a copy in tiles when memory allows.
#include "boost/matrixTranspose.h"

#include "common/parallel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <unistd.h>

namespace mend
{

void
transposeInPlace(double * first, std::uint64_t count, std::uint64_t columns)
{
  // The first and last element never move; nothing else is left to do.
  if (count < 3)
  {
    return;
  }
  const std::uint64_t n = count;
  const std::uint64_t rows = n / columns;
  const std::uint64_t modulus = n - 1;
  // (a * rows) fits in 64 bits for every matrix of fewer than about 4e9
  // elements; beyond that the product is formed in 128 bits.
  const bool wideProduct = rows != 0 && modulus > std::numeric_limits<std::uint64_t>::max() / rows;
  const auto destination = [&](std::uint64_t a) -> std::uint64_t
  {
    if (a == modulus)
    {
      return modulus;
    }
    if (wideProduct)
    {
      return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * rows % modulus);
    }
    return a * rows % modulus;
  };
  std::vector<bool> visited(n, false);
  for (std::uint64_t start = 1; start < n; ++start)
  {
    if (visited[start])
    {
      continue;
    }
    double carried = first[start];
    std::uint64_t a = start;
    do
    {
      const std::uint64_t next = destination(a);
      std::swap(carried, first[next]);
      visited[next] = true;
      a = next;
    } while (a != start);
  }
}

void
transposeToFeatureMajor(double * samples, std::size_t nSamples, std::size_t nFeatures)
{
  const std::size_t elements = nSamples * nFeatures;
  // "Fits" means half of the memory that is free now: the system would
  // rather promise more than it has than refuse the allocation.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const bool fits =
    pages > 0 && pageSize > 0 &&
    elements * sizeof(double) <= static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2;
  std::unique_ptr<double[]> copy(fits ? new (std::nothrow) double[elements] : nullptr);
  if (!copy)
  {
    transposeInPlace(samples, elements, nFeatures);
    return;
  }
  constexpr std::size_t tile = 32;
  const std::size_t featureTiles = (nFeatures + tile - 1) / tile;
  const std::size_t sampleTiles = (nSamples + tile - 1) / tile;
  parallelChunks(featureTiles * sampleTiles,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t t = first; t < last; ++t)
                   {
                     const std::size_t f0 = (t % featureTiles) * tile;
                     const std::size_t s0 = (t / featureTiles) * tile;
                     const std::size_t f1 = std::min(f0 + tile, nFeatures);
                     const std::size_t s1 = std::min(s0 + tile, nSamples);
                     for (std::size_t f = f0; f < f1; ++f)
                     {
                       for (std::size_t s = s0; s < s1; ++s)
                       {
                         copy[f * nSamples + s] = samples[s * nFeatures + f];
                       }
                     }
                   }
                 });
  constexpr std::size_t block = std::size_t(1) << 16;
  parallelChunks((elements + block - 1) / block,
                 [&](std::size_t first, std::size_t last)
                 {
                   const std::size_t begin = first * block;
                   const std::size_t end = std::min(last * block, elements);
                   std::memcpy(samples + begin, copy.get() + begin, (end - begin) * sizeof(double));
                 });
}

} // namespace mend
