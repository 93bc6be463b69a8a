// How much memory a correction run needs at its peak.
#include "driver/memoryNeed.h"

#include "boost/modelFileFormats.h"
#include "boost/modelFolderListing.h"
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "common/voxelChecks.h"
#include "spatial/dilate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unordered_map>

namespace mend
{

std::uint64_t
countModelFiles(const std::string & modelPrefix, int maxLabel)
{
  return listModelFolder(modelPrefix).paramFilesUpTo(maxLabel);
}

runMemoryNeed
correctionMemoryNeed(const RunOptions & options, const hostMemoryFacts & facts, int maxLabel)
{
  const std::uint64_t volume = 4 * facts.hostVoxels;
  const std::uint64_t labelBytes = maxLabel <= 0xff ? 1 : maxLabel <= 0xffff ? 2 : 4;
  const std::uint64_t images = volume * (options.featurePatterns.size() + (options.maskFlag ? 1 : 0)) +
                               (options.exclusionFiles.empty() ? 0 : 2 * volume);
  std::uint64_t neediest = 0;
  std::uint64_t maps = 0;
  for (const labelReach & label : facts.labels)
  {
    const std::uint64_t map = 4 * label.boxVoxels;
    const std::uint64_t walk = 8 * label.roiVoxels + map + (options.posteriorPattern.empty() ? 0 : volume);
    neediest = std::max(neediest, label.boxVoxels + std::max(label.boxVoxels, walk));
    maps += map;
  }
  // Without ICM a label's map goes when the label is done.
  const std::uint64_t keptMaps = options.useIcm ? maps : 0;
  const std::uint64_t decisions = (4 + labelBytes + 1) * facts.decisionVoxels;
  // The work buffers of the reads, the writes and the threads: a few MB.
  const std::uint64_t work = 3000000 + 3000000 * (options.featurePatterns.size() + (options.maskFlag ? 1 : 0) +
                                                  (options.exclusionFiles.empty() ? 0 : 1));
  // At the write (and ICM) the written float image takes the host's place,
  // and the posteriors, masks and images are gone: never more than this.
  const std::uint64_t duringLabels =
    facts.heldBytes + work + images + decisions + keptMaps + neediest + facts.treeModelBytes;
  // The allocator's free lists and the worker threads' arenas, whose share
  // varies from run to run with the threads' timing (a whole-brain run's peak
  // was seen up to 1 % above the sum): 4 % on top.
  runMemoryNeed need;
  need.bytes = duringLabels + duringLabels / 25;
  need.volumes = volume > 0 ? (need.bytes + volume - 1) / volume : 0;
  return need;
}

namespace
{

// The bounding box of some voxels, as inclusive low and high corners.
struct corners
{
  std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
  std::int64_t high[3] = { -1, -1, -1 };
  std::uint64_t voxels = 0;

  void add(const std::int64_t position[3])
  {
    ++voxels;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      low[axis] = std::min(low[axis], position[axis]);
      high[axis] = std::max(high[axis], position[axis]);
    }
  }
  void add(const corners & other)
  {
    if (other.empty())
    {
      return;
    }
    add(other.low);
    add(other.high);
    voxels += other.voxels - 2;
  }
  bool empty() const { return high[0] < 0; }
};

// The voxels of `box` grown by `radius` and clipped to a grid of `size`.
std::uint64_t
grownVoxels(const corners & box, int radius, const Volume::SizeType & size)
{
  if (box.empty())
  {
    return 0;
  }
  std::uint64_t voxels = 1;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    const std::int64_t low = std::max<std::int64_t>(0, box.low[axis] - radius);
    const std::int64_t high =
      std::min<std::int64_t>(static_cast<std::int64_t>(size[axis]) - 1, box.high[axis] + radius);
    voxels *= static_cast<std::uint64_t>(high - low + 1);
  }
  return voxels;
}

// The boxes of the host's labels (its whole-number voxels) and of its
// foreground (its positive voxels), slab by slab in parallel.
struct hostBoxes
{
  std::map<int, corners> labels;
  corners foreground;
};

hostBoxes
findHostBoxes(const Volume & host)
{
  const auto size = host.GetBufferedRegion().GetSize();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  const std::size_t nz = static_cast<std::size_t>(size[2]);
  const float * voxels = host.GetBufferPointer();
  std::vector<hostBoxes> slabs(nz);
  parallelChunks(nz,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t z = first; z < last; ++z)
                   {
                     std::unordered_map<int, corners> found;
                     hostBoxes & slab = slabs[z];
                     for (std::int64_t y = 0; y < ny; ++y)
                     {
                       const float * row = voxels + nx * (y + ny * static_cast<std::int64_t>(z));
                       for (std::int64_t x = 0; x < nx; ++x)
                       {
                         const float value = row[x];
                         const std::int64_t position[3] = { x, y, static_cast<std::int64_t>(z) };
                         if (value > 0.0f)
                         {
                           slab.foreground.add(position);
                         }
                         if (value >= 0.0f && value <= static_cast<float>(largestLabel) && value == std::trunc(value))
                         {
                           found[static_cast<int>(value)].add(position);
                         }
                       }
                     }
                     slab.labels.insert(found.begin(), found.end());
                   }
                 });
  hostBoxes all;
  for (const hostBoxes & slab : slabs)
  {
    all.foreground.add(slab.foreground);
    for (const auto & entry : slab.labels)
    {
      all.labels[entry.first].add(entry.second);
    }
  }
  return all;
}

// The dilation radius a label's param file starts with; 1 (trainMend's
// default) when it cannot be read: the run itself reports the file then.
int
paramDilationRadius(const std::string & fileName)
{
  std::ifstream in(fileName);
  int radius = 0;
  if (in >> radius && radius >= 0)
  {
    return radius;
  }
  return 1;
}

std::uint64_t
markedVoxels(const boxMask & mask)
{
  const std::uint8_t * values = mask.values.get();
  return values == nullptr ? 0 : static_cast<std::uint64_t>(std::count(values, values + mask.box.voxelCount(), 1));
}

} // namespace

hostMemoryFacts
surveyHostMemory(const RunOptions & options, const Volume & hostSegmentation, int maxLabel)
{
  hostMemoryFacts facts;
  const auto size = hostSegmentation.GetBufferedRegion().GetSize();
  facts.hostVoxels = hostSegmentation.GetBufferedRegion().GetNumberOfPixels();
  facts.heldBytes = residentBytes() > 0 ? residentBytes() : 4 * facts.hostVoxels;
  const hostBoxes boxes = findHostBoxes(hostSegmentation);
  if (boxes.foreground.empty())
  {
    return facts;
  }
  const modelFolderListing listing = listModelFolder(options.modelPrefix);
  std::vector<int> modelled;
  for (int label = 0; label <= maxLabel; ++label)
  {
    // Without -m a label the host does not hold has an empty region.
    const bool reaches = options.maskFlag || boxes.labels.count(label) != 0;
    const auto files = listing.labels.find(label);
    const bool hasParam = !listing.complete() || (files != listing.labels.end() && files->second.param);
    if (reaches && hasParam)
    {
      modelled.push_back(label);
      if (!listing.complete() || files->second.trees)
      {
        struct stat status;
        const std::string treeName = treeFileName(options.modelPrefix, label);
        if (stat(treeName.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        {
          facts.treeModelBytes = std::max(facts.treeModelBytes, static_cast<std::uint64_t>(status.st_size));
        }
      }
    }
    if (listing.complete() && !options.maskFlag && boxes.labels.upper_bound(label) == boxes.labels.end())
    {
      break;
    }
  }
  std::map<int, std::uint64_t> foregroundRegion;
  int largestRadius = -1;
  for (const int label : modelled)
  {
    const int radius = paramDilationRadius(paramFileName(options.modelPrefix, label));
    largestRadius = std::max(largestRadius, radius);
    labelReach reach;
    if (options.maskFlag)
    {
      // The mask decides the region, within the grown foreground.
      auto kept = foregroundRegion.find(radius);
      if (kept == foregroundRegion.end())
      {
        kept = foregroundRegion.emplace(radius, markedVoxels(dilateToMask(&hostSegmentation, -1, radius))).first;
      }
      reach.boxVoxels = grownVoxels(boxes.foreground, radius, size);
      reach.roiVoxels = kept->second;
    }
    else
    {
      const corners & labelBox = boxes.labels.at(label);
      reach.boxVoxels = grownVoxels(labelBox, radius, size);
      // Each voxel grows into a cube at most: for small labels that bound is
      // close enough, and a dilation of each of thousands of them is not.
      const std::uint64_t side = static_cast<std::uint64_t>(2 * radius + 1);
      const std::uint64_t cube = side * side * side;
      const std::uint64_t bound = std::min(reach.boxVoxels, labelBox.voxels * cube);
      reach.roiVoxels =
        bound <= facts.hostVoxels / 100 ? bound : markedVoxels(dilateToMask(&hostSegmentation, label, radius));
    }
    facts.labels.push_back(reach);
  }
  facts.decisionVoxels = largestRadius < 0 ? 0 : grownVoxels(boxes.foreground, largestRadius, size);
  return facts;
}

void
requireMemoryForRun(const RunOptions & options, const Volume & hostSegmentation, int maxLabel)
{
  const runMemoryNeed need =
    correctionMemoryNeed(options, surveyHostMemory(options, hostSegmentation, maxLabel), maxLabel);
  const std::string shortfall =
    memoryShortfall(need.bytes,
                    std::to_string(need.volumes) + " volumes of " + sizeText(hostSegmentation) + " voxels",
                    usableMemoryBytes());
  if (!shortfall.empty())
  {
    throw MendError("segmentation '" + options.segmentationFile + "': this run " + shortfall);
  }
}

} // namespace mend
