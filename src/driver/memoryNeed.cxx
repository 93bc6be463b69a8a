// How much memory a correction run needs at its peak.
#include "driver/memoryNeed.h"

#include "boost/modelFileFormats.h"
#include "boost/modelFolderListing.h"
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/voxelChecks.h"
#include "spatial/dilate.h"
#include "spatial/labelBoxes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <sys/stat.h>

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

// The voxels of `box` grown by `radius` and clipped to a grid of `size`.
std::uint64_t
grownVoxels(const voxelBox & box, int radius, const Volume::SizeType & size)
{
  if (box.empty())
  {
    return 0;
  }
  std::uint64_t voxels = 1;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    const std::int64_t low = std::max<std::int64_t>(0, box.start[axis] - radius);
    const std::int64_t high =
      std::min<std::int64_t>(static_cast<std::int64_t>(size[axis]) - 1, box.start[axis] + box.size[axis] - 1 + radius);
    voxels *= static_cast<std::uint64_t>(high - low + 1);
  }
  return voxels;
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
  return surveyHostMemory(options, hostSegmentation, maxLabel, findLabelBoxes(hostSegmentation), 0);
}

hostMemoryFacts
surveyHostMemory(const RunOptions & options,
                 const Volume & hostSegmentation,
                 int maxLabel,
                 const labelBoxes & boxes,
                 std::uint64_t imagesHeld)
{
  hostMemoryFacts facts;
  const auto size = hostSegmentation.GetBufferedRegion().GetSize();
  facts.hostVoxels = hostSegmentation.GetBufferedRegion().GetNumberOfPixels();
  const std::uint64_t resident = residentBytes();
  facts.heldBytes = resident > imagesHeld ? resident - imagesHeld : 4 * facts.hostVoxels;
  if (boxes.foreground.box.empty())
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
        kept = foregroundRegion
                 .emplace(radius, markedVoxels(dilateToMask(&hostSegmentation, -1, radius, boxes.foreground.box)))
                 .first;
      }
      reach.boxVoxels = grownVoxels(boxes.foreground.box, radius, size);
      reach.roiVoxels = kept->second;
    }
    else
    {
      const voxelsInBox & labelBox = boxes.labels.at(label);
      reach.boxVoxels = grownVoxels(labelBox.box, radius, size);
      // Each voxel grows into a cube at most: for small labels that bound is
      // close enough, and a dilation of each of thousands of them is not.
      const std::uint64_t side = static_cast<std::uint64_t>(2 * radius + 1);
      const std::uint64_t cube = side * side * side;
      const std::uint64_t bound = std::min(reach.boxVoxels, labelBox.voxels * cube);
      reach.roiVoxels = bound <= facts.hostVoxels / 100
                          ? bound
                          : markedVoxels(dilateToMask(&hostSegmentation, label, radius, labelBox.box));
    }
    facts.labels.push_back(reach);
  }
  facts.decisionVoxels = largestRadius < 0 ? 0 : grownVoxels(boxes.foreground.box, largestRadius, size);
  return facts;
}

void
requireMemoryForRun(const RunOptions & options, const Volume & hostSegmentation, int maxLabel)
{
  requireMemoryForRun(options, hostSegmentation, maxLabel, findLabelBoxes(hostSegmentation), 0);
}

void
requireMemoryForRun(const RunOptions & options,
                    const Volume & hostSegmentation,
                    int maxLabel,
                    const labelBoxes & boxes,
                    std::uint64_t imagesHeld)
{
  const runMemoryNeed need =
    correctionMemoryNeed(options, surveyHostMemory(options, hostSegmentation, maxLabel, boxes, imagesHeld), maxLabel);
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
