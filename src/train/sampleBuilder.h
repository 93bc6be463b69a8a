// The training samples of one subject and label: every region-of-interest
// voxel that the sampling takes, described exactly as labelMend describes it.
#pragma once

#include "boost/sampleSettings.h"
#include "common/reorient.h"
#include "common/volume.h"
#include "train/manifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mend
{

/// What fixes the samples besides the images: how a voxel is described (as
/// labelMend describes it) and which region voxels the sampling takes.
struct trainingSampling
{
  sampleSettings sample;
  double sampleRate = 1.0;
  std::uint64_t seed = 0;
  /// Non-empty (trainMend --reorient): the orientation every subject is
  /// held in (heldOrderOf its host), whatever its files' own.
  std::string heldOrientation;
};

/// The images of one subject for one label. `mask` is null without a mask column.
struct subjectImages
{
  VolumePointer host;
  VolumePointer manual;
  VolumePointer mask;
  std::string maskFile; ///< the file `mask` was read from
  std::vector<VolumePointer> features;
  /// Set when the subject is held in another order than stored: the images
  /// above are then in that order.
  std::optional<heldOrder> held;
};

/// The sizes of one subject's share of a label's samples.
struct sampleCount
{
  std::int64_t roiVoxels = 0; ///< voxels of the region of interest
  std::int64_t samples = 0;   ///< of these, the ones the sampling takes
  std::int64_t positive = 0;  ///< of these, the ones the manual segmentation gives the label
};

/// Reads the subject's host and manual segmentations, held as
/// `heldOrientation` when it is not empty.
subjectImages
loadSubjectImages(const trainingSubject & subject, const std::string & heldOrientation = std::string());

/// Reads the subject's mask image for `label` (when it has a mask column) and,
/// when `withFeatures`, its feature images, the patterns expanded with `label`.
/// A mask file already held (a pattern without a conversion) is not read again.
void
loadSubjectLabelImages(subjectImages & images, const trainingSubject & subject, int label, bool withFeatures);

/// Counts the samples without building them: the region of interest as
/// labelMend builds it, then the sampling.
sampleCount
countSamples(const subjectImages & images, int label, const trainingSampling & settings, std::size_t subjectIndex);

/// Builds the samples of one subject into columns (one per feature, room for
/// every sample of the label): for every region voxel in buffer order that the
/// sampling takes, its feature vector goes to columns[f][firstSample + i] for
/// the subject's i-th sample, and its class, +1 where the manual segmentation
/// is `label`, -1 elsewhere, to classes[i]. The feature images are left as
/// read. `classes` holds room for `capacity` samples; returns the number
/// written (a sample beyond the capacity throws MendError).
std::int64_t
buildSampleColumns(const subjectImages & images,
                   int label,
                   const trainingSampling & settings,
                   std::size_t subjectIndex,
                   double * const * columns,
                   std::int64_t firstSample,
                   std::int32_t * classes,
                   std::int64_t capacity);

/// Counts the samples of every label in every subject ([label][subject]),
/// with at most `subjectsAtOnce` subjects' images in memory at once. With
/// `notWhole`, its entry of each subject names the first voxel of the host,
/// else of the manual segmentation, that is not a whole number
/// (findNotWholeLabels), "" when there is none.
std::vector<std::vector<sampleCount>>
countEverySubject(const trainingManifest & manifest,
                  const std::vector<int> & labels,
                  const trainingSampling & settings,
                  std::size_t subjectsAtOnce,
                  std::vector<std::string> * notWhole = nullptr);

/// Builds the samples of `label` straight into the label's matrix: the
/// samples of subject s (perSubject[s].samples of them, as counted) come after
/// those of the subjects before it, so `columns` (one per feature, each with
/// room for all the label's samples) and `classes` hold the subjects in
/// manifest order whatever the threads do. At most `subjectsAtOnce` subjects' images are in memory at once; a
/// subject without samples is not read. Throws MendError naming the manifest
/// line when a subject gives another number of samples than counted or a value
/// that is not finite; with several failing subjects, the first one in the
/// manifest is named.
void
buildLabelMatrix(const trainingManifest & manifest,
                 int label,
                 const trainingSampling & settings,
                 const std::vector<sampleCount> & perSubject,
                 std::int64_t NFeature,
                 std::size_t subjectsAtOnce,
                 double * const * columns,
                 std::int32_t * classes);

/// The length of every feature vector of a label.
std::int64_t
sampleFeatureCount(const trainingSampling & settings, std::size_t featureImages);

} // namespace mend
