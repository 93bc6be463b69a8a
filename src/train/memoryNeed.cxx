// Memory needs of training.
#include "train/memoryNeed.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace mend
{

namespace
{

constexpr std::uint64_t floatBytes = sizeof(float);

} // namespace

std::uint64_t
sampleMatrixBytes(std::int64_t samples, std::int64_t features)
{
  return static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(features) * sizeof(double);
}

std::int64_t
expectedDistinctValues(std::int64_t samples, const sampleSettings & settings, std::size_t featureImages)
{
  const std::int64_t patch = static_cast<std::int64_t>(2 * settings.patchRadiusX + 1) *
                             (2 * settings.patchRadiusY + 1) * (2 * settings.patchRadiusZ + 1);
  // Each patch value of each feature image, alone and times each of the
  // three positions.
  return std::max<std::int64_t>(samples, 0) * 4 * patch * static_cast<std::int64_t>(featureImages);
}

std::uint64_t
trainingBytes(std::int64_t samples, std::int64_t features, std::int64_t distinctValues, unsigned int threads)
{
  const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(samples, 0));
  const std::uint64_t f = static_cast<std::uint64_t>(std::max<std::int64_t>(features, 0));
  // Features go in groups of eight, the last group filled up; a group's
  // streams take 4 bytes a sample per lane.
  const std::uint64_t groups = (f + 7) / 8;
  const std::uint64_t groupBytes = 8 * 4 * n;
  const std::uint64_t sorters = std::max<std::uint64_t>(1, std::min<std::uint64_t>(f, std::max(1u, threads)));
  const std::uint64_t classes = 4 * n;
  // The sorting threads take the features in order: their groups are under way.
  const std::uint64_t underway = std::min<std::uint64_t>(groups, sorters / 8 + 2);
  const std::uint64_t distinct = static_cast<std::uint64_t>(std::max<std::int64_t>(distinctValues, 0));
  // Each sorting thread makes its feature's values before its column goes.
  const std::uint64_t valuesUnderway = f > 0 ? sorters * 8 * distinct / f : 0;
  const std::uint64_t sorting =
    sampleMatrixBytes(samples, features) + classes + sorters * 24 * n + underway * groupBytes + valuesUnderway;
  const std::uint64_t values = 8 * distinct + 4 * f * (n / 4096 + 1);
  const std::uint64_t iterating = classes + groups * groupBytes + values + 25 * n;
  return std::max(sorting, iterating);
}

std::uint64_t
treeTrainingBytes(std::int64_t samples, std::int64_t features, int depth, unsigned int threads)
{
  const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(samples, 0));
  const std::uint64_t f = static_cast<std::uint64_t>(std::max<std::int64_t>(features, 0));
  constexpr std::uint64_t lanes = 8;
  const std::uint64_t groups = (f + lanes - 1) / lanes;
  const std::uint64_t workers = std::max<std::uint64_t>(1, std::min<std::uint64_t>(groups, std::max(1u, threads)));
  const std::uint64_t bins = groups * lanes * n;
  const std::uint64_t bounds = 256 * 8 * f;
  const std::uint64_t binning = sampleMatrixBytes(samples, features) + bins + 4 * n + workers * 24 * n + bounds;
  // The deepest level splits at most 2^(depth-1) nodes at once.
  const std::uint64_t nodes = std::uint64_t(1) << static_cast<unsigned>(std::max(depth, 1) - 1);
  const std::uint64_t rounds = bins + 44 * n + workers * nodes * lanes * 256 * 16 + bounds;
  return std::max(binning, rounds);
}

std::uint64_t
subjectCountingBytes(const subjectFootprint & subject, bool mask)
{
  const std::uint64_t volume = static_cast<std::uint64_t>(subject.voxels) * floatBytes;
  // The two region masks and the dilation's scratch are byte masks over
  // their grown boxes, at most one byte a voxel each.
  const std::uint64_t byteMask = static_cast<std::uint64_t>(subject.voxels);
  // The region's list is made at its size, after the scratch has gone.
  const std::uint64_t list = 8 * static_cast<std::uint64_t>(std::max<std::int64_t>(subject.roiVoxels, 0));
  return volume * (2 + (mask ? 1 : 0)) + 2 * byteMask + std::max(byteMask, list);
}

std::uint64_t
subjectImagesBytes(std::int64_t voxels, bool mask)
{
  return static_cast<std::uint64_t>(voxels) * floatBytes * (2 + (mask ? 1 : 0));
}

std::uint64_t
subjectBuildingBytes(const subjectFootprint & subject, bool mask, std::size_t featureImages)
{
  return subjectCountingBytes(subject, mask) + static_cast<std::uint64_t>(subject.voxels) * floatBytes * featureImages;
}

std::uint64_t
largestSum(std::vector<std::uint64_t> bytes, std::size_t count)
{
  count = std::min(count, bytes.size());
  std::partial_sort(
    bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), bytes.end(), std::greater<std::uint64_t>());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
  {
    sum += bytes[i];
  }
  return sum;
}

std::size_t
subjectsAtOnce(const std::vector<std::uint64_t> & subjects,
               std::uint64_t heldBytes,
               std::uint64_t boundBytes,
               unsigned int threads)
{
  std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(std::max(1u, threads), subjects.size()));
  if (boundBytes > 0)
  {
    while (count > 1 && heldBytes + largestSum(subjects, count) > boundBytes)
    {
      --count;
    }
  }
  return count;
}

std::string
memoryRefusalOfNeed(int label,
                    std::int64_t samples,
                    std::int64_t features,
                    std::uint64_t needBytes,
                    std::uint64_t machineBytes)
{
  const std::string name = "label " + std::to_string(label);
  if (samples > std::numeric_limits<std::int32_t>::max())
  {
    return name + " has " + std::to_string(samples) +
           " samples, more than the trainer takes (2147483647); lower --sample-rate";
  }
  if (machineBytes > 0 && needBytes > machineBytes)
  {
    return name + " needs about " + megabytesText(needBytes) + " to train (" + std::to_string(samples) + " samples x " +
           std::to_string(features) + " features) but this machine has " + megabytesText(machineBytes) +
           "; lower --sample-rate or --patch";
  }
  return std::string();
}

} // namespace mend
