// The correction of one label: preparation, voxel decisions, posterior map.
#pragma once

#include "boost/modelFiles.h"
#include "common/imageFiles.h"
#include "common/reorient.h"
#include "correct/decisionStore.h"
#include "correct/featureReadAhead.h"
#include "correct/regionOfInterest.h"
#include "spatial/icm.h"

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// What the correction of a label reads of the command line: the file-name
/// patterns, each expanded with the label.
struct labelFilePatterns
{
  /// The feature images, in command-line order.
  std::vector<std::string> featurePatterns;
  /// Whether a mask image is read (-m).
  bool maskFlag = false;
  std::string maskPattern;
  /// Empty: no posterior map is saved.
  std::string posteriorPattern;
  /// Set (labelMend --reorient) when the host is held in another order than
  /// stored: the images read are checked as stored and held so, the
  /// posterior maps written back as stored.
  const heldOrder * held = nullptr;
  /// The shared feature images read ahead (null: each is read at its first label).
  featureReadAhead * readAhead = nullptr;
};

/// What a run keeps across labels: the feature and mask images whose names
/// hold no label conversion (read once, at the first label that uses them,
/// and never changed: each label centers them while reading), and the
/// region volumes that do not depend on the label.
struct correctionCache
{
  /// One entry per feature pattern; null until read, and for patterns
  /// with a label conversion.
  std::vector<VolumePointer> sharedFeatures;
  /// The mask, when its name holds no label conversion.
  VolumePointer sharedMask;
  labelRegionCache regions;
};

/// correctLabel as a run does it, with the same lines, decisions and files:
/// images without a label conversion come from (or go into) `cache`, the
/// regions and means are reused where they cannot differ, and the
/// posterior map is kept for the bounding box of the region of interest.
/// Returns the label's map (empty box for a given-up label: 0 everywhere).
/// `volumes.exclusionVolume` may be null: nothing is excluded. The region
/// masks are made here and the decision store is made or grown here, after
/// the label's images are read (a read by the image library briefly holds a
/// second copy of its image). Each mask is read with a reader of its own, let go of once read.
boxPosteriorMap
correctLabelInBox(int label,
                  const labelModel & model,
                  const labelFilePatterns & patterns,
                  const Volume & hostSegmentation,
                  VolumeWriter * imageWriter,
                  runVolumes & volumes,
                  correctionCache & cache,
                  std::time_t & labelStartTime,
                  std::ostream & out);

} // namespace mend
