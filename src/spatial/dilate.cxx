// Binary dilation by a cube as three separable one-dimensional passes.
#include "spatial/dilate.h"

#include "common/mendError.h"

#include "itkImageRegionConstIteratorWithIndex.h"
#include "itkImageRegionIteratorWithIndex.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

namespace
{

using Region = Volume::RegionType;

// NaN compares false both ways, so it is never foreground.
struct foregroundTest
{
  int label;
  bool operator()(float value) const { return label >= 0 ? value == static_cast<float>(label) : value > 0.0f; }
};

// The later passes only follow marks of exactly 1.0.
struct markTest
{
  bool operator()(float value) const { return value == 1.0f; }
};

// Every write goes to the source's positions in the destination, so a
// destination of another region would be written outside its buffer, and a
// destination that is the source would be cleared before it is read.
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

void
myDilateReference(const Volume * source, Volume * destination, int label, int radius)
{
  using ConstIterator = itk::ImageRegionConstIteratorWithIndex<Volume>;
  using Iterator = itk::ImageRegionIteratorWithIndex<Volume>;
  requireDilationVolumes(source, destination);
  const Region region = source->GetBufferedRegion();

  VolumePointer scratch = Volume::New();
  scratch->SetRegions(region);
  scratch->SetSpacing(source->GetSpacing());
  scratch->SetOrigin(source->GetOrigin());
  scratch->SetDirection(source->GetDirection());
  scratch->Allocate();
  {
    Iterator d(destination, destination->GetBufferedRegion());
    Iterator t(scratch, region);
    for (; !d.IsAtEnd(); ++d, ++t)
    {
      d.Set(0.0f);
      t.Set(0.0f);
    }
  }

  // Positions are bounded by the region itself, which for the volumes of a
  // run (start 0) is the test 0 <= p < N.
  auto pass = [&](const Volume * from, Volume * to, unsigned axis, auto isMarked)
  {
    const std::int64_t low = region.GetIndex(axis);
    const std::int64_t high = low + static_cast<std::int64_t>(region.GetSize(axis));
    Iterator out(to, region);
    for (ConstIterator in(from, region); !in.IsAtEnd(); ++in)
    {
      if (!isMarked(in.Get()))
      {
        continue;
      }
      VolumeIndex target = in.GetIndex();
      for (std::int64_t i = -static_cast<std::int64_t>(radius); i <= radius; ++i)
      {
        const std::int64_t position = in.GetIndex()[axis] + i;
        if (position >= low && position < high)
        {
          target[axis] = position;
          out.SetIndex(target);
          out.Set(1.0f);
        }
      }
    }
  };
  pass(source, destination, 0, foregroundTest{ label });
  pass(destination, scratch, 1, markTest{});
  pass(scratch, destination, 2, markTest{});
}

} // namespace mend
