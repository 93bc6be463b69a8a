// Spatial operators: the buffer passes and the fast sweep against their plain
// references, on volumes of the size of a hippocampus crop and larger.
#include "reference/dilate.h"
#include "reference/icm.h"
#include "spatial/dilate.h"
#include "spatial/icm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

namespace
{

using mend::Volume;
using mend::VolumePointer;

// Builds a cube of n voxels per side. The regions have to be set before Allocate, which sizes the
// buffer from them, and the fill gives every voxel a defined value.
VolumePointer
makeVolume(unsigned n, float value)
{
  VolumePointer volume = Volume::New();
  Volume::RegionType region;
  region.SetSize({ { n, n, n } });
  volume->SetRegions(region);
  volume->Allocate();
  volume->FillBuffer(value);
  return volume;
}

// Two touching balls labelled 1 and 2 on background 0, like a structure split
// into head and body.
VolumePointer
twoBalls(unsigned n)
{
  // For n = 64 the radius is 12.8 and the centers lie at x = 25.6 and x = 38.4, closer than two
  // radii, so the balls overlap. The pointer p advances with x innermost, which is the order of
  // the buffer.
  VolumePointer volume = makeVolume(n, 0.0f);
  const double c = n / 2.0;
  const double r = n / 5.0;
  float * p = volume->GetBufferPointer();
  for (unsigned z = 0; z < n; ++z)
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 0; x < n; ++x, ++p)
      {
        const double dy = y - c, dz = z - c;
        // Label 1 is tested first and so takes the overlap: at n = 64 the voxel (32, 32, 32) is
        // 6.4 from both centers and becomes 1.
        if (std::hypot(x - (c - r / 2), dy, dz) < r)
          *p = 1.0f;
        else if (std::hypot(x - (c + r / 2), dy, dz) < r)
          *p = 2.0f;
      }
  return volume;
}

// The function under test is a template argument, so both implementations run through the same
// harness and need exactly this signature.
template<void (*dilate)(const Volume *, Volume *, int, int)>
void
dilation(benchmark::State & state)
{
  const unsigned n = static_cast<unsigned>(state.range(0));
  const int radius = static_cast<int>(state.range(1));
  VolumePointer source = twoBalls(n);
  VolumePointer destination = makeVolume(n, 0.0f);
  for (auto _ : state)
  {
    dilate(source, destination, -1, radius);
    // Makes the compiler treat the written voxels as read, so it cannot drop the stores as unused.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n * n);
}

// Labels of which a given percentage is noise, and posteriors that favour
// the balls: the sweeps change voxels for a while, as after a real correction.
template<void (*icm)(Volume *, mend::posteriorMapTable, int, std::vector<int>, double, int, std::ostream &)>
void
smoothing(benchmark::State & state)
{
  const unsigned n = static_cast<unsigned>(state.range(0));
  const float noisy = static_cast<float>(state.range(1)) / 100.0f;
  const std::size_t count = static_cast<std::size_t>(n) * n * n;
  VolumePointer truth = twoBalls(n);
  // The fixed seed gives both implementations the same maps and the same starting labels.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  mend::posteriorMapTable maps;
  for (int label = 0; label <= 2; ++label)
  {
    VolumePointer map = makeVolume(n, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
    {
      // The map of a voxel's own label lies between 0.5 and 0.8 and the other two between 0.2 and
      // 0.5. The three values are not scaled to sum to 1.
      map->GetBufferPointer()[i] =
        (truth->GetBufferPointer()[i] == static_cast<float>(label) ? 0.5f : 0.2f) + 0.3f * noise(random);
    }
    maps[static_cast<float>(label)] = map;
  }
  VolumePointer start = makeVolume(n, 0.0f);
  for (std::size_t i = 0; i < count; ++i)
  {
    // A noisy voxel draws from all three labels and may get its true one back, so at 20 percent
    // about 13 percent really differ.
    start->GetBufferPointer()[i] =
      noise(random) < noisy ? static_cast<float>(random() % 3) : truth->GetBufferPointer()[i];
  }
  VolumePointer labels = makeVolume(n, 0.0f);
  for (auto _ : state)
  {
    // The labels are smoothed in place. Without this copy, later iterations would start from
    // labels that are already smoothed and would have less to change. The copy is part of the
    // measured time.
    std::memcpy(labels->GetBufferPointer(), start->GetBufferPointer(), count * sizeof(float));
    std::ostringstream out;
    icm(labels, maps, 2, { 0, 1, 2 }, 0.5, 3, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * 3);
}

BENCHMARK_TEMPLATE(dilation, mend::myDilate)
  ->Args({ 64, 1 })
  ->Args({ 128, 3 })
  ->Args({ 128, 10 })
  ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(dilation, mend::myDilateReference)
  ->Args({ 64, 1 })
  ->Args({ 128, 3 })
  ->Args({ 128, 10 })
  ->Unit(benchmark::kMillisecond);
// The arguments are the edge length and the noise in percent, so 2 becomes a fraction of 0.02.
BENCHMARK_TEMPLATE(smoothing, mend::MRF_ICM)->Args({ 96, 2 })->Args({ 96, 20 })->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(smoothing, mend::MRF_ICMReference)->Args({ 96, 2 })->Args({ 96, 20 })->Unit(benchmark::kMillisecond);

} // namespace
