// The label bound and the finite-voxel check.
#include "common/voxelChecks.h"

#include "common/mendError.h"
#include "common/quotedText.h"

#include <cmath>
#include <sstream>

namespace mend
{

namespace
{

// A float label value as a whole number when it is one (every float above
// 2^24 is), so that 16777218 does not read 1.67772e+07.
std::string
labelValueText(float value)
{
  std::ostringstream text;
  if (std::isfinite(value) && std::fabs(value) < 1e18f && value == std::trunc(value))
  {
    text << static_cast<long long>(value);
  }
  else
  {
    text << value;
  }
  return text.str();
}

} // namespace

std::string
voxelIndexText(const VolumeIndex & index)
{
  return "(" + std::to_string(index[0]) + "," + std::to_string(index[1]) + "," + std::to_string(index[2]) + ")";
}

int
findLargestLabel(const Volume & segmentation, const std::string & what, const std::string & fileName)
{
  constexpr float bound = static_cast<float>(largestLabel);
  int maxLabel = 0;
  const float * voxels = segmentation.GetBufferPointer();
  const std::size_t count = segmentation.GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t i = 0; i < count; ++i)
  {
    const float value = voxels[i];
    // NaN fails the first test, so it never counts.
    if (value > static_cast<float>(maxLabel))
    {
      if (value > bound)
      {
        std::ostringstream message;
        message << what << " '" << escapeControlBytes(fileName) << "' holds the value " << labelValueText(value)
                << " at voxel " << voxelIndexText(segmentation.ComputeIndex(static_cast<Volume::OffsetValueType>(i)))
                << ", above the largest label " << largestLabel
                << " (labels above 2^24 cannot be told apart in 32-bit float voxels)";
        throw MendError(message.str());
      }
      maxLabel = static_cast<int>(value);
    }
  }
  return maxLabel;
}

void
requireFiniteVoxels(const Volume & volume, const std::string & what, const std::string & fileName)
{
  const float * voxels = volume.GetBufferPointer();
  const std::size_t count = volume.GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t i = 0; i < count; ++i)
  {
    if (!std::isfinite(voxels[i]))
    {
      std::ostringstream message;
      message << what << " '" << escapeControlBytes(fileName) << "' holds " << voxels[i] << " at voxel "
              << voxelIndexText(volume.ComputeIndex(static_cast<Volume::OffsetValueType>(i)))
              << ": its voxels must be finite numbers (replace NaN and infinite values, e.g. by 0)";
      throw MendError(message.str());
    }
  }
}

} // namespace mend
