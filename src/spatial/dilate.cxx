// Binary dilation by a cube as three separable one-dimensional passes.
#include "spatial/dilate.h"

#include "common/mendError.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

void
requireDilationVolumes(const Volume * source, const Volume * destination)
{
  if (source == nullptr || destination == nullptr)
  {
    throw MendError("dilation needs both a source and a destination volume");
  }
  if (source == destination)
  {
    throw MendError("dilation cannot write into its own source volume");
  }
  if (source->GetBufferedRegion() != destination->GetBufferedRegion())
  {
    throw MendError("dilation destination is " + regionText(destination->GetBufferedRegion()) + " but the source is " +
                    regionText(source->GetBufferedRegion()));
  }
}

namespace
{

using Region = Volume::RegionType;

struct foregroundTest
{
  int label;
  bool operator()(float value) const { return isDilationForeground(value, label); }
};

// The later passes only follow marks of exactly 1.0.
struct markTest
{
  bool operator()(float value) const { return value == 1.0f; }
};

// One pass along an axis of a buffer seen as `blocks` blocks of `length`
// lines of `stride` lanes. Within a lane the marked positions come in
// ascending order, so the segments they mark end in ascending order too and
// everything below upTo[lane] is already written: each output voxel is
// written at most once, whatever the radius.
template<typename Marked>
void
dilateAlongAxis(const float * in,
                float * out,
                Marked isMarked,
                std::int64_t length,
                std::int64_t stride,
                std::int64_t blocks,
                std::int64_t radius,
                std::vector<std::int64_t> & upTo)
{
  upTo.resize(static_cast<std::size_t>(stride));
  for (std::int64_t block = 0; block < blocks; ++block)
  {
    const float * inBlock = in + block * length * stride;
    float * outBlock = out + block * length * stride;
    std::fill(upTo.begin(), upTo.end(), 0);
    for (std::int64_t k = 0; k < length; ++k)
    {
      const float * inLine = inBlock + k * stride;
      for (std::int64_t lane = 0; lane < stride; ++lane)
      {
        if (!isMarked(inLine[lane]))
        {
          continue;
        }
        const std::int64_t first = std::max(k - radius, upTo[lane]);
        const std::int64_t last = std::min(k + radius, length - 1);
        for (std::int64_t j = first; j <= last; ++j)
        {
          outBlock[j * stride + lane] = 1.0f;
        }
        upTo[lane] = last + 1;
      }
    }
  }
}

} // namespace

void
myDilate(const Volume * source, Volume * destination, int label, int radius)
{
  requireDilationVolumes(source, destination);
  const Region region = source->GetBufferedRegion();
  const std::size_t count = region.GetNumberOfPixels();
  float * d = destination->GetBufferPointer();
  std::fill(d, d + count, 0.0f);
  if (radius < 0)
  {
    return;
  }
  const std::int64_t nx = static_cast<std::int64_t>(region.GetSize(0));
  const std::int64_t ny = static_cast<std::int64_t>(region.GetSize(1));
  const std::int64_t nz = static_cast<std::int64_t>(region.GetSize(2));
  std::vector<float> scratch(count, 0.0f);
  std::vector<std::int64_t> upTo;
  dilateAlongAxis(source->GetBufferPointer(), d, foregroundTest{ label }, nx, 1, ny * nz, radius, upTo);
  dilateAlongAxis(d, scratch.data(), markTest{}, ny, nx, nz, radius, upTo);
  dilateAlongAxis(scratch.data(), d, markTest{}, nz, nx * ny, 1, radius, upTo);
}

} // namespace mend
