// The preparation of one label: feature and mask images, the region masks,
// the feature means, and the region of interest with its center.
//
// labelMend and trainMend both prepare a label through these functions, so a
// model is always applied to exactly the voxels and features it was trained on.
#pragma once

/// \file
/// Preparing one label of one subject, as trainMend does it:
/// \code
///   mend::labelImages images;
///   images.featureVolumes = mend::loadFeatureVolumes(featurePatterns, label, *host, log);
///   mend::boxMask labelRoi, dilatedForeground;
///   mend::labelRegionCache cache;
///   const mend::boxPreparation prepared = mend::prepareLabelInBox(
///     label, settings, *host, images, {}, false, labelRoi, dilatedForeground, cache, log);
///   if (prepared.roiVoxelCount > 0)
///   {
///     mend::featureVectorBuilder builder(
///       *host, images.featureVolumes, prepared.featureMeans, settings, prepared.centerLocation);
///     // sample k: builder.fill(prepared.regionOffsets[k], row k of NFeature doubles);
///     // its class from the manual image at the same offset
///   }
/// \endcode
/// The builder is read-only once made, so rows may be filled from several threads.

#include "boost/sampleSettings.h"
#include "common/imageFiles.h"
#include "spatial/dilate.h"
#include "spatial/labelBoxes.h"
#include "spatial/voxelBox.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// The images one label of one subject is described by.
struct labelImages
{
  /// The feature images in the order of the patterns, as read.
  std::vector<VolumePointer> featureVolumes;
  /// The mask image, or null when no mask pattern was given.
  VolumePointer maskImage;
};

/// What the voxel decisions and the training samples of one label are built from.
struct labelPreparation
{
  /// Length of every feature vector of the label.
  std::int32_t NFeature = 0;
  /// Number of region-of-interest voxels; 0 means the label is given up.
  std::int64_t roiVoxelCount = 0;
  /// Mean voxel index of the region of interest (index units).
  std::array<double, 3> centerLocation{ { 0.0, 0.0, 0.0 } };
};

/// Reads one feature image per pattern, each expanded with `label`, each with a
/// fresh reader, printing "loading <name>" before each read. ITK exceptions of a
/// read pass through; an image whose size differs from `hostSegmentation`'s is
/// refused (MendError "feature image '<name>' is AxBxC but the segmentation is DxExF").
std::vector<VolumePointer>
loadFeatureVolumes(const std::vector<std::string> & featurePatterns,
                   int label,
                   const Volume & hostSegmentation,
                   std::ostream & out);

/// What loadFeatureVolumes refuses of an image it has read, `name` its file:
/// a size other than `hostSegmentation`'s, a voxel that is no finite number.
void
checkFeatureVolume(const Volume & volume, const std::string & name, const Volume & hostSegmentation);

/// Reads the mask image of `label` with `maskReader` and prints its name; the
/// result is the reader's output (overwritten by the reader's next read). ITK
/// exceptions pass through; a size mismatch is refused like a feature image's.
VolumePointer
loadMaskImage(const std::string & maskPattern,
              int label,
              VolumeReader * maskReader,
              const Volume & hostSegmentation,
              std::ostream & out);

/// True when voxel `v` keeps the settings' whole patch inside a volume of size
/// `size`: radius <= index < size - radius along every axis.
inline bool
insidePatchMargin(const VolumeIndex & v, const sampleSettings & settings, const Volume::SizeType & size)
{
  const int radius[3] = { settings.patchRadiusX, settings.patchRadiusY, settings.patchRadiusZ };
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    if (!(radius[axis] <= v[axis] && v[axis] < static_cast<std::int64_t>(size[axis]) - radius[axis]))
    {
      return false;
    }
  }
  return true;
}

/// What a correction run carries from one label to the next so that it need
/// not rebuild it: the foreground mask depends only on the dilation radius,
/// the mean of a feature image read once per run only on that region, and,
/// with a mask read once per run, the region mask only on the radius.
struct labelRegionCache
{
  /// The run's foreground mask holds the positive host voxels grown by
  /// foregroundRadius.
  bool hasForeground = false;
  int foregroundRadius = 0;
  /// Mean and sample count over that region of each feature image read once
  /// per run (keyed by the volume, which the run keeps alive).
  std::map<const Volume *, std::pair<double, std::int64_t>> featureMeans;
  /// The run's region mask holds roiMask's positive voxels grown by
  /// roiMaskRadius (only for a mask read once per run; null otherwise).
  const Volume * roiMask = nullptr;
  int roiMaskRadius = 0;
  /// The boxes of the labels of the volume `hostBoxesOf` (findLabelBoxes),
  /// when the run has found them already: the host's dilations then start
  /// from them instead of a pass over the whole host. Null: each dilation
  /// finds its own.
  std::shared_ptr<const labelBoxes> hostBoxes;
  const Volume * hostBoxesOf = nullptr;
};

/// A label prepared for decisions that read the feature images as they were
/// read (centered while read) and keep the posterior map for a box.
struct boxPreparation : labelPreparation
{
  /// The mean subtracted from each feature image, in pattern order.
  std::vector<double> featureMeans;
  /// Buffer offsets of the region-of-interest voxels, ascending.
  std::vector<std::int64_t> regionOffsets;
  /// The bounding box of those voxels (buffer positions); empty with them.
  voxelBox regionBox;
};

/// Everything between the loaded images and the voxel decisions (or the
/// training samples), with the settings of the label's model, as a correction
/// run does it and prints it: the feature count ("NFeature: ", "preparing
/// data..."), the region masks ("dilateR: " without a mask), the mean of each
/// feature image over the grown foreground ("mean intensity : sample #"), and
/// the region of interest and its center ("center location: (...) feature
/// #:..." when the region is not empty). A result with roiVoxelCount 0 means
/// the label is given up. Bad patch radii or an absurd feature count are
/// refused (MendError).
/// `images.featureVolumes` are left as read (the means are returned
/// instead: the builder centers each value as it reads it), `sharedImages[k]` tells that feature image k is the run's
/// one copy (its mean may be kept in `cache`), `maskShared` the same of the mask. The regions are byte masks, each for
/// the box of its grown voxels
/// (`labelRoi` and `dilatedForeground` keep them for the next label, which
/// reuses what `cache` says cannot differ); the dilations and region walks
/// run in parallel, the sums of the means in buffer order.
boxPreparation
prepareLabelInBox(int label,
                  const sampleSettings & settings,
                  const Volume & hostSegmentation,
                  const labelImages & images,
                  const std::vector<char> & sharedImages,
                  bool maskShared,
                  boxMask & labelRoi,
                  boxMask & dilatedForeground,
                  labelRegionCache & cache,
                  std::ostream & out);

/// The region-of-interest voxels of two region masks, as prepareLabelInBox
/// finds them: inside the patch margin of `hostSegmentation`'s grid and
/// marked in both masks. Sets the preparation's regionOffsets (ascending
/// buffer offsets), roiVoxelCount, regionBox and centerLocation (the mean
/// index, equal to a sum in buffer order); leaves the rest alone.
void
findRegionOfInterest(const Volume & hostSegmentation,
                     const boxMask & labelRoi,
                     const boxMask & dilatedForeground,
                     const sampleSettings & settings,
                     boxPreparation & preparation);

} // namespace mend
