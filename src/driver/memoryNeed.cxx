// How much memory a correction run needs at its peak.
#include "driver/memoryNeed.h"

#include "boost/modelFolderListing.h"
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/voxelChecks.h"

#include <algorithm>

namespace mend
{

std::uint64_t
countModelFiles(const std::string & modelPrefix, int maxLabel)
{
  return listModelFolder(modelPrefix).paramFilesUpTo(maxLabel);
}

// While the labels run: the host, the feature images and the mask, the
// exclusion volume and its reader's image (with -x), a full map while one is
// written (-p), with -mrf the map of every label that has a model under the
// prefix (counted full size, though only its region's box is kept), else the
// current label's map; the best posteriors and labels (4 bytes and the label
// width, for a box that may be the whole grid), the two region masks and the
// dilation's scratch (1 byte each), and the second copy a read by the image
// library briefly holds (not made for float NIfTI images, but counted for any
// file). At the write (and ICM): the maps, the labels and the written float
// image.
runMemoryNeed
correctionMemoryNeed(const RunOptions & options, std::uint64_t hostVoxels, int maxLabel, std::uint64_t modelMaps)
{
  // Without ICM a label's map goes when the label is done.
  const std::uint64_t maps = options.useIcm ? modelMaps : 0;
  const std::uint64_t labelBytes = maxLabel <= 0xff ? 1 : maxLabel <= 0xffff ? 2 : 4;
  const std::uint64_t floatImages = 1 + (options.exclusionFiles.empty() ? 0 : 2) + options.featurePatterns.size() +
                                    (options.maskFlag ? 1 : 0) + (options.posteriorPattern.empty() ? 0 : 1) + maps +
                                    (options.useIcm ? 0 : 1);
  const std::uint64_t duringLabels = 4 * floatImages + 4 + labelBytes + 3 + 4;
  const std::uint64_t atWrite = 4 * (maps + 1) + labelBytes;
  runMemoryNeed need;
  need.volumes = (std::max(duringLabels, atWrite) + 3) / 4;
  need.bytes = need.volumes * hostVoxels * sizeof(float);
  return need;
}

void
requireMemoryForRun(const RunOptions & options, const Volume & hostSegmentation, int maxLabel)
{
  const std::uint64_t maps = options.useIcm ? countModelFiles(options.modelPrefix, maxLabel) : 0;
  const runMemoryNeed need =
    correctionMemoryNeed(options, hostSegmentation.GetLargestPossibleRegion().GetNumberOfPixels(), maxLabel, maps);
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
