// The label bound and the finite-voxel check.
#include "common/voxelChecks.h"

#include "common/mendError.h"
#include "common/parallel.h"
#include "common/quotedText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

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

// The voxels are scanned in blocks of this many, in parallel: a whole-brain
// volume's 16 million take a single thread tens of milliseconds.
constexpr std::size_t scanBlock = std::size_t(1) << 16;

// The first voxel (in buffer order) for which `isFound` holds, or `count`
// when none does: each block stops at its own first, the lowest block's wins,
// and blocks after a block that found one are not looked at.
template<typename Test>
std::size_t
firstVoxelWhere(const float * voxels, std::size_t count, const Test & isFound)
{
  const std::size_t blocks = (count + scanBlock - 1) / scanBlock;
  std::vector<std::size_t> found(blocks, count);
  std::atomic<std::size_t> lowestFoundBlock{ blocks };
  parallelChunks(blocks,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t b = first; b < last && b < lowestFoundBlock.load(std::memory_order_relaxed); ++b)
                   {
                     const std::size_t end = std::min(count, (b + 1) * scanBlock);
                     for (std::size_t i = b * scanBlock; i < end; ++i)
                     {
                       if (isFound(voxels[i]))
                       {
                         found[b] = i;
                         std::size_t lowest = lowestFoundBlock.load(std::memory_order_relaxed);
                         while (b < lowest && !lowestFoundBlock.compare_exchange_weak(lowest, b))
                         {
                         }
                         break;
                       }
                     }
                   }
                 });
  return found.empty() ? count : *std::min_element(found.begin(), found.end());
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
  const float * voxels = segmentation.GetBufferPointer();
  const std::size_t count = segmentation.GetBufferedRegion().GetNumberOfPixels();
  // The largest label never exceeds the bound, so the first voxel above the
  // bound in buffer order is the one a walk that keeps the largest so far
  // stops at; below it, the largest value truncated is that walk's result.
  const std::size_t above = firstVoxelWhere(voxels, count, [](float value) { return value > bound; });
  if (above < count)
  {
    std::ostringstream message;
    message << what << " '" << escapeControlBytes(fileName) << "' holds the value " << labelValueText(voxels[above])
            << " at voxel " << voxelIndexText(segmentation.ComputeIndex(static_cast<Volume::OffsetValueType>(above)))
            << ", above the largest label " << largestLabel
            << " (labels above 2^24 cannot be told apart in 32-bit float voxels)";
    throw MendError(message.str());
  }
  const std::size_t blocks = (count + scanBlock - 1) / scanBlock;
  std::vector<float> largest(blocks, 0.0f);
  parallelChunks(blocks,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t b = first; b < last; ++b)
                   {
                     float most = 0.0f;
                     const std::size_t end = std::min(count, (b + 1) * scanBlock);
                     for (std::size_t i = b * scanBlock; i < end; ++i)
                     {
                       // NaN fails the test, so it never counts.
                       if (voxels[i] > most)
                       {
                         most = voxels[i];
                       }
                     }
                     largest[b] = most;
                   }
                 });
  float most = 0.0f;
  for (const float value : largest)
  {
    most = std::max(most, value);
  }
  return static_cast<int>(most);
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
  const std::size_t i =
    firstVoxelWhere(voxels, count, [](float value) { return std::isfinite(value) && value != std::trunc(value); });
  if (i < count)
  {
    return notWholeLabelsText(
      what, fileName, voxels[i], segmentation.ComputeIndex(static_cast<Volume::OffsetValueType>(i)));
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
  const std::size_t i = firstVoxelWhere(voxels, count, [](float value) { return !std::isfinite(value); });
  if (i < count)
  {
    std::ostringstream message;
    message << what << " '" << escapeControlBytes(fileName) << "' holds " << voxels[i] << " at voxel "
            << voxelIndexText(volume.ComputeIndex(static_cast<Volume::OffsetValueType>(i)))
            << ": its voxels must be finite numbers (replace NaN and infinite values, e.g. by 0)";
    throw MendError(message.str());
  }
}

} // namespace mend
