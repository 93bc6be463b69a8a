// Binary dilation by the plain rule: three passes, each marking every offset
// -r..r along its axis through index iterators.
#include "reference/dilate.h"

#include "spatial/dilate.h"

#include "itkImageRegionConstIteratorWithIndex.h"
#include "itkImageRegionIteratorWithIndex.h"

#include <cstdint>

namespace mend
{

void
myDilateReference(const Volume * source, Volume * destination, int label, int radius)
{
  using ConstIterator = itk::ImageRegionConstIteratorWithIndex<Volume>;
  using Iterator = itk::ImageRegionIteratorWithIndex<Volume>;
  requireDilationVolumes(source, destination);
  const Volume::RegionType region = source->GetBufferedRegion();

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
  pass(source, destination, 0, [label](float value) { return isDilationForeground(value, label); });
  // The later passes follow marks of exactly 1.0.
  auto isMark = [](float value) { return value == 1.0f; };
  pass(destination, scratch, 1, isMark);
  pass(scratch, destination, 2, isMark);
}

} // namespace mend
