// The preparation of one label: feature and mask images, the region volumes,
// centred feature images, and the region of interest with its centre.
//
// labelMend and trainMend both prepare a label through these functions, so a
// model is always applied to exactly the voxels and features it was trained on.
#pragma once

/// \file
/// Preparing one label of one subject, as trainMend does it:
/// \code
///   auto maskReader = mend::VolumeReader::New();
///   mend::labelImages images = mend::loadLabelImages(featurePatterns, hasMask, maskPattern, label, maskReader,
///                                                    *host, log);
///   auto labelRoi = mend::createVolumeLike(*host);
///   auto dilatedForeground = mend::createVolumeLike(*host);
///   mend::labelPreparation prepared =
///     mend::prepareLabelRegion(label, settings, *host, images, labelRoi, dilatedForeground, log);
///   if (prepared.roiVoxelCount > 0)
///   {
///     const auto offsets = mend::regionOfInterestOffsets(*labelRoi, *dilatedForeground, settings);
///     mend::featureVectorBuilder builder(*host, images.featureVolumes, settings, prepared.centerLocation);
///     // sample k: builder.fill(offsets[k], row k of NFeature doubles); class from the manual image at offsets[k]
///   }
/// \endcode
/// The builder is read-only once made, so rows may be filled from several threads.

#include "boost/sampleSettings.h"
#include "common/imageFiles.h"
#include "spatial/dilate.h"
#include "spatial/voxelBox.h"

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// The images one label of one subject is described by.
struct labelImages
{
  /// The feature images in the order of the patterns; centred in place by
  /// prepareLabelRegion.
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

/// Reads the mask image of `label` with `maskReader` and prints its name; the
/// result is the reader's output (overwritten by the reader's next read). ITK
/// exceptions pass through; a size mismatch is refused like a feature image's.
VolumePointer
loadMaskImage(const std::string & maskPattern,
              int label,
              VolumeReader * maskReader,
              const Volume & hostSegmentation,
              std::ostream & out);

/// The feature images, their count line and, when `maskFlag` is set, the mask
/// image of `label`, in the order and with the lines of a correction run.
labelImages
loadLabelImages(const std::vector<std::string> & featurePatterns,
                bool maskFlag,
                const std::string & maskPattern,
                int label,
                VolumeReader * maskReader,
                const Volume & hostSegmentation,
                std::ostream & out);

/// Fills `labelRoi` (the voxels of `label`, or the mask's positive voxels when
/// `maskImage` is given) and `dilatedForeground` (the positive host voxels),
/// both grown by a cube of half-width `dilateR`. Prints "dilateR: " only
/// without a mask.
void
buildLabelRegions(int label,
                  int dilateR,
                  const Volume & hostSegmentation,
                  const Volume * maskImage,
                  Volume * labelRoi,
                  Volume * dilatedForeground,
                  std::ostream & out);

/// Subtracts from every feature volume its mean over the positive voxels of
/// `dilatedForeground` (summed in buffer order in double), printing
/// "mean intensity : sample #<mean>:<count>" for each.
void
centreFeatureVolumes(std::vector<VolumePointer> & featureVolumes, const Volume & dilatedForeground, std::ostream & out);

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

/// The buffer offsets (x fastest, then y, then z) of the region-of-interest
/// voxels: inside the patch margin, labelRoi > 0 and dilatedForeground > 0.
/// These are the voxels the correction evaluates (before the exclusion and
/// best-posterior tests) and the voxels trainMend takes its samples from.
std::vector<std::int64_t>
regionOfInterestOffsets(const Volume & labelRoi, const Volume & dilatedForeground, const sampleSettings & settings);

/// Counts the region-of-interest voxels and averages their indices.
void
computeCenterLocation(const Volume & labelRoi,
                      const Volume & dilatedForeground,
                      const sampleSettings & settings,
                      std::int64_t & roiVoxelCount,
                      std::array<double, 3> & centerLocation);

/// Everything between the loaded images and the voxel decisions, with the
/// settings of the label's model, as a correction run does it and prints it: the feature count ("NFeature: ",
/// "preparing data..."), the region volumes, the centring of
/// `images.featureVolumes`, and the region of interest and its centre
/// ("center location: (...) feature #:..." when the region is not empty).
/// A result with roiVoxelCount 0 means the label is given up. Needs no run:
/// trainMend calls it per subject with its own volumes of the host's geometry.
/// Bad patch radii or an absurd feature count are refused (MendError).
labelPreparation
prepareLabelRegion(int label,
                   const sampleSettings & settings,
                   const Volume & hostSegmentation,
                   labelImages & images,
                   Volume * labelRoi,
                   Volume * dilatedForeground,
                   std::ostream & out);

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
};

/// A label prepared for decisions that read the feature images as they were
/// read (centred while read) and keep the posterior map for a box.
struct boxPreparation : labelPreparation
{
  /// The mean subtracted from each feature image, in pattern order.
  std::vector<double> featureMeans;
  /// Buffer offsets of the region-of-interest voxels, ascending.
  std::vector<std::int64_t> regionOffsets;
  /// The bounding box of those voxels (buffer positions); empty with them.
  voxelBox regionBox;
};

/// prepareLabelRegion with the same lines, regions, means and centre, for a
/// run: `images.featureVolumes` are left as read (the means are returned
/// instead), `sharedImages[k]` tells that feature image k is the run's one
/// copy (its mean may be kept in `cache`), `maskShared` the same of the mask.
/// The regions are byte masks, each for the box of its grown voxels
/// (`labelRoi` and `dilatedForeground` keep them for the next label, which
/// reuses what `cache` says cannot differ); the dilations and region walks
/// run in parallel, the sums of the means in buffer order as before.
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

} // namespace mend
