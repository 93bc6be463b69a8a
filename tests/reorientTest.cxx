// Volumes held in another voxel order: the permutation and reversal of the
// axes, its inverse, and the geometry that keeps every voxel in its place.
#include "common/reorient.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// Every orientation code: each physical axis once, either way: 6 x 8 = 48.
std::vector<std::string>
everyOrientationCode()
{
  std::vector<std::string> codes;
  std::array<int, 3> axes{ { 0, 1, 2 } };
  do
  {
    for (int signs = 0; signs < 8; ++signs)
    {
      std::string code;
      for (std::size_t j = 0; j < 3; ++j)
      {
        code += ((signs >> j) & 1) != 0 ? "RAI"[axes[j]] : "LPS"[axes[j]];
      }
      codes.push_back(code);
    }
  } while (std::next_permutation(axes.begin(), axes.end()));
  return codes;
}

// A small volume whose every voxel holds its own buffer offset, with unequal
// sizes and spacings (a swapped pair of axes shows), an origin away from 0
// and the given direction.
VolumePointer
numberedVolume(const mend::Volume::DirectionType & direction)
{
  VolumePointer volume = createImage({ 3, 4, 5 }, 0.0f, { 0.5, 1.25, 2.0 }, { -10.0, 20.5, 3.25 });
  volume->SetDirection(direction);
  float * voxels = volume->GetBufferPointer();
  for (std::size_t i = 0; i < volume->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
  {
    voxels[i] = static_cast<float>(i);
  }
  return volume;
}

mend::Volume::DirectionType
directionOf(const mend::directionColumns & columns)
{
  mend::Volume::DirectionType direction;
  for (unsigned int row = 0; row < 3; ++row)
  {
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      direction[row][axis] = columns[row][axis];
    }
  }
  return direction;
}

} // namespace

TEST(Reorient, EveryOrderKeepsEachVoxelAtItsPhysicalPointAndRestoresBitForBit)
{
  const double c = std::cos(0.3);
  const double s = std::sin(0.3);
  const struct
  {
    const char * what;
    mend::directionColumns direction;
  } stored[] = {
    { "ITK's identity (LPS)", { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } } },
    { "a NIfTI identity qform (RAS)", { { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } } } },
    // x toward superior, y toward right, z toward anterior, tilted about z: "SRA" by the largest components.
    { "permuted and oblique", { { { 0, -c, -s }, { 0, s, -c }, { 1, 0, 0 } } } },
  };
  const std::vector<std::string> codes = everyOrientationCode();
  ASSERT_EQ(codes.size(), 48u);
  for (const auto & item : stored)
  {
    const VolumePointer volume = numberedVolume(directionOf(item.direction));
    const auto storedSize = volume->GetLargestPossibleRegion().GetSize();
    for (const std::string & code : codes)
    {
      const std::string where = std::string(item.what) + " held as " + code;
      const mend::axisOrder order = mend::axisOrderTo(volume->GetDirection(), code, "image");
      const VolumePointer held = mend::reorderedVolume(*volume, order);
      EXPECT_EQ(mend::orientationCode(held->GetDirection()), code) << where;
      const auto size = held->GetLargestPossibleRegion().GetSize();
      ASSERT_EQ(size[0] * size[1] * size[2], storedSize[0] * storedSize[1] * storedSize[2]) << where;
      // Each held voxel names the stored voxel it came from: both lie at one physical point.
      std::vector<char> seen(size[0] * size[1] * size[2], 0);
      std::size_t mismatches = 0;
      for (mend::Volume::IndexValueType z = 0; z < static_cast<long>(size[2]); ++z)
      {
        for (mend::Volume::IndexValueType y = 0; y < static_cast<long>(size[1]); ++y)
        {
          for (mend::Volume::IndexValueType x = 0; x < static_cast<long>(size[0]); ++x)
          {
            const auto offset = static_cast<std::size_t>(held->GetPixel({ { x, y, z } }));
            seen[offset] = 1;
            const mend::Volume::IndexType from =
              volume->ComputeIndex(static_cast<mend::Volume::OffsetValueType>(offset));
            mend::Volume::PointType heldPoint;
            mend::Volume::PointType storedPoint;
            held->TransformIndexToPhysicalPoint({ { x, y, z } }, heldPoint);
            volume->TransformIndexToPhysicalPoint(from, storedPoint);
            if (heldPoint.EuclideanDistanceTo(storedPoint) > 1e-9)
            {
              ++mismatches;
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0u) << where;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size())) << where;
      // Back in the stored order: the same voxels, and the stored geometry exactly.
      const VolumePointer restored = mend::restoredVolume(*held, order, *volume);
      EXPECT_EQ(voxels(*restored), voxels(*volume)) << where;
      EXPECT_EQ(restored->GetLargestPossibleRegion(), volume->GetLargestPossibleRegion()) << where;
      EXPECT_EQ(restored->GetSpacing(), volume->GetSpacing()) << where;
      EXPECT_EQ(restored->GetOrigin(), volume->GetOrigin()) << where;
      EXPECT_EQ(restored->GetDirection(), volume->GetDirection()) << where;
      // Held again in the stored code: the stored voxels, whatever order lay between.
      EXPECT_EQ(voxels(*mend::reorientedVolume(*held, mend::orientationCode(volume->GetDirection()))), voxels(*volume))
        << where;
    }
  }
}

TEST(Reorient, HoldingInTheStoredOrderIsAPlainCopy)
{
  const VolumePointer volume = numberedVolume(directionOf({ { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } } }));
  const VolumePointer held = mend::reorientedVolume(*volume, "RAS");
  EXPECT_EQ(voxels(*held), voxels(*volume));
  EXPECT_EQ(held->GetOrigin(), volume->GetOrigin());
  EXPECT_EQ(held->GetSpacing(), volume->GetSpacing());
  EXPECT_EQ(held->GetDirection(), volume->GetDirection());
}

TEST(Reorient, RefusesADirectionWhoseAxesShareAPhysicalAxisAndANonCode)
{
  const double h = std::sqrt(0.5);
  // Both x and y run at 45 degrees between left and posterior: the tie gives both to left.
  const VolumePointer volume = numberedVolume(directionOf({ { { h, -h, 0 }, { h, h, 0 }, { 0, 0, 1 } } }));
  EXPECT_EQ(errorOf([&] { mend::heldOrderOf(*volume, "LPS", "segmentation 's.nii'"); }),
            "segmentation 's.nii' is stored LRS: two of its voxel axes run nearest one physical axis, so it cannot "
            "be reoriented");
  const VolumePointer plain = numberedVolume(directionOf({ { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } }));
  for (const char * code : { "LPX", "LLS", "LP", "LPSR", "" })
  {
    EXPECT_EQ(errorOf([&] { mend::reorientedVolume(*plain, code); }),
              std::string("'") + code + "' is not an orientation code")
      << code;
  }
}

TEST(Reorient, HeldOrderKeepsTheStoredFrameWithoutVoxels)
{
  const VolumePointer volume = numberedVolume(directionOf({ { { 0, 0, 1 }, { -1, 0, 0 }, { 0, 1, 0 } } }));
  const mend::heldOrder held = mend::heldOrderOf(*volume, "LPS", "host");
  EXPECT_EQ(held.storedFrame->GetLargestPossibleRegion(), volume->GetLargestPossibleRegion());
  EXPECT_EQ(held.storedFrame->GetOrigin(), volume->GetOrigin());
  EXPECT_EQ(held.storedFrame->GetDirection(), volume->GetDirection());
  EXPECT_EQ(held.storedFrame->GetBufferPointer(), nullptr);
  // A corrected image made like the held host goes back into the stored frame alone.
  const VolumePointer heldHost = held.held(*volume);
  EXPECT_EQ(voxels(*mend::restoredVolume(*heldHost, held.order, *held.storedFrame)), voxels(*volume));
}
