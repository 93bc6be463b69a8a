// The label bound and the finite-voxel check.
#include "common/voxelChecks.h"

#include "common/mendError.h"
#include "common/parallel.h"
#include "common/quotedText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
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

std::string
notWholeLabelsText(const std::string & what, const std::string & fileName, float value, const VolumeIndex & index)
{
  std::ostringstream text;
  text.precision(9);
  text << what << " '" << fileName << "' holds values that are not whole numbers (" << value << " at voxel "
       << voxelIndexText(index) << ")";
  return text.str();
}

std::string
findNotWholeLabels(const Volume & segmentation, const std::string & what, const std::string & fileName)
{
  const float * voxels = segmentation.GetBufferPointer();
  const std::size_t count = segmentation.GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t i = 0; i < count; ++i)
  {
    if (std::isfinite(voxels[i]) && voxels[i] != std::trunc(voxels[i]))
    {
      return notWholeLabelsText(
        what, fileName, voxels[i], segmentation.ComputeIndex(static_cast<Volume::OffsetValueType>(i)));
    }
  }
  return std::string();
}

void
requireWalkableLargestLabel(int maxLabel,
                            const std::string & what,
                            const std::string & fileName,
                            const std::string & advice)
{
  if (maxLabel <= largestWalkedLabel)
  {
    return;
  }
  throw MendError(what + " '" + escapeControlBytes(fileName) + "': its largest label " + std::to_string(maxLabel) +
                  " is above " + std::to_string(largestWalkedLabel) +
                  ", the largest a run walks (a line for every label from 0 up to it would be " +
                  std::to_string(static_cast<long long>(maxLabel) + 1) + " lines); " + advice);
}

std::vector<int>
labelsPresent(const Volume & segmentation)
{
  const float * voxels = segmentation.GetBufferPointer();
  const std::size_t count = segmentation.GetBufferedRegion().GetNumberOfPixels();
  // Slices in parallel, each with its own set; runs of one label (the common
  // case) cost one comparison a voxel.
  const std::size_t block = std::size_t(1) << 16;
  const std::size_t blocks = (count + block - 1) / block;
  std::vector<std::vector<int>> found(blocks);
  parallelChunks(blocks,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t b = first; b < last; ++b)
                   {
                     std::set<int> labels;
                     float previous = std::numeric_limits<float>::quiet_NaN();
                     for (std::size_t i = b * block; i < std::min(count, (b + 1) * block); ++i)
                     {
                       const float value = voxels[i];
                       if (value == previous)
                       {
                         continue;
                       }
                       previous = value;
                       if (value >= 0.0f && value <= static_cast<float>(largestLabel) && value == std::trunc(value))
                       {
                         labels.insert(static_cast<int>(value));
                       }
                     }
                     found[b].assign(labels.begin(), labels.end());
                   }
                 });
  std::set<int> all;
  for (const auto & labels : found)
  {
    all.insert(labels.begin(), labels.end());
  }
  return std::vector<int>(all.begin(), all.end());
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
