/*
 * Builds a fixed-seed training matrix once per process and hands out a reference to it. Two label
 * volumes and one intensity volume are computed from distances to a common center; a shell around
 * label 2 is then sampled evenly, and each pick becomes one row of position, patch values and
 * products. Nonempty samples mark the set as built, so later calls return at once. The class of a
 * row comes from the manual volume at the picked voxel.
 */
#include "syntheticSamples.h"

#include <cmath>
#include <cstddef>
#include <random>

namespace mendBench
{

const trainingSet &
benchmarkSet()
{
  static trainingSet set;
  if (!set.samples.empty())
  {
    return set;
  }
  constexpr int size = 80;
  constexpr int radius = 2;
  const auto at = [](int x, int y, int z)
  { return (static_cast<std::size_t>(z) * size + static_cast<std::size_t>(y)) * size + static_cast<std::size_t>(x); };
  std::vector<int> host(static_cast<std::size_t>(size) * size * size);
  std::vector<int> manual(host.size());
  std::vector<double> intensity(host.size());
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 8.0);
  for (int z = 0; z < size; ++z)
  {
    for (int y = 0; y < size; ++y)
    {
      for (int x = 0; x < size; ++x)
      {
        const double dx = x - 40.0, dy = y - 40.0, dz = z - 40.0;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        const int tissue = r < 14 ? 1 : (r < 24 ? 2 : (r < 34 ? 3 : 0));
        // The shift stays within 3.5 voxels either way. A voxel at r = 24.5 with a shift of -1 is
        // 3 in the host but 2 in the manual labels.
        const double shift = 2.0 * std::sin(x * 0.15) + 1.5 * std::cos(z * 0.1);
        const double rm = r + shift;
        host[at(x, y, z)] = tissue;
        manual[at(x, y, z)] = rm < 14 ? 1 : (rm < 24 ? 2 : (rm < 34 ? 3 : 0));
        const double bias = 1.0 + 0.002 * (x + y - z);
        // Image intensities are floats.
        intensity[at(x, y, z)] = static_cast<float>((40.0 * manual[at(x, y, z)] + noise(random)) * bias - 60.0);
      }
    }
  }
  // Samples: the voxels within the dilated band of label 2, in voxel order,
  // thinned to 100,000.
  std::vector<std::size_t> band;
  for (int z = radius; z < size - radius; ++z)
  {
    for (int y = radius; y < size - radius; ++y)
    {
      for (int x = radius; x < size - radius; ++x)
      {
        const double dx = x - 40.0, dy = y - 40.0, dz = z - 40.0;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (r > 11 && r < 27)
        {
          band.push_back(at(x, y, z));
        }
      }
    }
  }
  constexpr int nSamples = 100000;
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < static_cast<std::size_t>(nSamples); ++i)
  {
    // By its volume the shell holds about 77,000 voxels, fewer than nSamples, so the index
    // advances by about 0.77 per sample and some voxels are picked twice.
    chosen.push_back(band[i * band.size() / nSamples]);
  }
  double cx = 0, cy = 0, cz = 0;
  for (std::size_t v : chosen)
  {
    cx += static_cast<double>(v % size);
    cy += static_cast<double>(v / size % size);
    cz += static_cast<double>(v / size / size);
  }
  cx /= nSamples;
  cy /= nSamples;
  cz /= nSamples;
  // Three positions plus two values for each of 125 patch voxels make 253; with the products the
  // row has 253 + 253 + 252 + 251 = 1009 entries.
  const int base = 3 + 125 * 2;
  const int nFeatures = base + base + (base - 1) + (base - 2);
  set.nSamples = nSamples;
  set.nFeatures = nFeatures;
  set.samples.resize(static_cast<std::size_t>(nSamples) * nFeatures);
  set.labels.resize(nSamples);
  for (int s = 0; s < nSamples; ++s)
  {
    const std::size_t v = chosen[static_cast<std::size_t>(s)];
    const int x = static_cast<int>(v % size), y = static_cast<int>(v / size % size),
              z = static_cast<int>(v / size / size);
    double * row = set.samples.data() + static_cast<std::size_t>(s) * nFeatures;
    row[0] = x - cx;
    row[1] = y - cy;
    row[2] = z - cz;
    int n = 3;
    for (int a = -radius; a <= radius; ++a)
    {
      for (int b = -radius; b <= radius; ++b)
      {
        for (int c = -radius; c <= radius; ++c)
        {
          row[n++] = host[at(x + a, y + b, z + c)];
          row[n++] = static_cast<float>(intensity[at(x + a, y + b, z + c)] - 20.0);
        }
      }
    }
    for (int i = 0; i < 3; ++i)
    {
      // Starting at i includes the square and keeps a pair from appearing twice. The factors lie
      // below base and the products are written from base on, so no factor is overwritten.
      for (int j = i; j < base; ++j)
      {
        row[n++] = row[i] * row[j];
      }
    }
    set.labels[static_cast<std::size_t>(s)] = manual[v] == 2 ? 1 : -1;
  }
  return set;
}

} // namespace mendBench
