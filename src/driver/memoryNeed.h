// How much memory a correction run needs at its peak.
#pragma once

#include "common/volume.h"
#include "driver/runOptions.h"
#include "spatial/labelBoxes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// How many labels up to `maxLabel` have a param file under `modelPrefix`, by
/// the one listing of the prefix's folder.
std::uint64_t
countModelFiles(const std::string & modelPrefix, int maxLabel);

/// What the stores of one modelled label take: the box its decisions, region
/// mask and posterior map are held for, and its region-of-interest voxels.
struct labelReach
{
  std::uint64_t boxVoxels = 0;
  std::uint64_t roiVoxels = 0;
};

/// What a run's memory depends on besides its options, found from the host
/// before any working store is made.
struct hostMemoryFacts
{
  std::uint64_t hostVoxels = 0;
  /// What the process holds already: the host as read, and the program.
  std::uint64_t heldBytes = 0;
  /// The box the decisions grow to: the host's foreground grown by the
  /// largest dilation radius (0 when no label has a region).
  std::uint64_t decisionVoxels = 0;
  /// Each label whose region is not empty, in ascending label order.
  std::vector<labelReach> labels;
  /// The largest tree model of those labels, held while its label is
  /// corrected: its tree file's size, which the nodes in memory stay below.
  /// 0 without tree models (a stump model is a few KB).
  std::uint64_t treeModelBytes = 0;
};

/// The whole memory a run holds at its peak, and that many bytes in float
/// volumes of the host's size, rounded up.
struct runMemoryNeed
{
  std::uint64_t volumes = 0; ///< float volumes of the host's size
  std::uint64_t bytes = 0;   ///< the peak itself
};

/// The peak of a run with `options` (labels up to `maxLabel`): what is held
/// already; the feature images and the mask (a float image each), the
/// exclusion volume and its reader's image (-x); the decisions (a float and
/// the label width a voxel of their box) and the grown foreground's mask (a
/// byte); for the label that needs most, its region mask and, the larger, the
/// dilation's scratch or its region's offsets (8 bytes each) beside its
/// posterior map (4 bytes a box voxel) and, with -p, the full map written;
/// with -mrf the maps of every label, kept to the end; and a few MB of work
/// buffers. At the write (and ICM) the written float image takes the host's
/// place, and the rest has gone.
runMemoryNeed
correctionMemoryNeed(const RunOptions & options, const hostMemoryFacts & facts, int maxLabel);

/// The facts of a run on `hostSegmentation`: one pass over the host for the
/// boxes of its labels and foreground, and for each label with a param file
/// (by the folder's listing; every label when it cannot be listed) the
/// dilation of its region with the radius its param file gives.
hostMemoryFacts
surveyHostMemory(const RunOptions & options, const Volume & hostSegmentation, int maxLabel);

/// The same with the host's label boxes found already (findLabelBoxes), while
/// the process holds `imagesHeld` bytes of images read ahead, which the
/// forecast counts among its images and not among what is held already.
hostMemoryFacts
surveyHostMemory(const RunOptions & options,
                 const Volume & hostSegmentation,
                 int maxLabel,
                 const labelBoxes & boxes,
                 std::uint64_t imagesHeld);

/// Refuses (MendError naming the segmentation) a run whose need exceeds what
/// this process may use, before any working store is made.
void
requireMemoryForRun(const RunOptions & options, const Volume & hostSegmentation, int maxLabel);

/// The same with the host's label boxes found already and `imagesHeld` bytes
/// of images read ahead (surveyHostMemory).
void
requireMemoryForRun(const RunOptions & options,
                    const Volume & hostSegmentation,
                    int maxLabel,
                    const labelBoxes & boxes,
                    std::uint64_t imagesHeld);

} // namespace mend
