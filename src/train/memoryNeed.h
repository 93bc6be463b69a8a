// How much memory training a label needs.
#pragma once

#include "boost/sampleSettings.h"
#include "common/memoryInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// Bytes of the sample matrix: samples x features doubles.
std::uint64_t
sampleMatrixBytes(std::int64_t samples, std::int64_t features);

/// How many distinct values a label's samples are expected to hold, summed
/// over the features: the trainer keeps each feature's distinct values. The
/// entries made from feature images (their patch values and the products of
/// those with the positions) are counted as all distinct; the positions, host
/// labels and their products take a few values each, counted as none.
std::int64_t
expectedDistinctValues(std::int64_t samples, const sampleSettings & settings, std::size_t featureImages);

/// Bytes held while a label is trained, at the peak: the larger of the start
/// of sorting (the matrix as built, 8 bytes a value, beside the classes, per
/// sorting thread 24 bytes a sample and its feature's distinct values, and
/// the streams of the feature groups under way) and the iterations (the sorted streams, a 32-bit entry per
/// sample and feature in groups of eight; 8 bytes a distinct value; 25 bytes
/// a sample of weights, scores and votes; the classes). The columns of the
/// matrix go one by one as they are sorted. This is the one place that knows
/// the trainer's arrays.
std::uint64_t
trainingBytes(std::int64_t samples, std::int64_t features, std::int64_t distinctValues, unsigned int threads);

/// The same for the tree trainer (--learner trees) growing trees of `depth`
/// on `threads` workers: the larger of the binning (the matrix as built
/// beside its bins, a byte a value in groups of eight features, the classes,
/// and per worker 24 bytes a sample of sort keys and orders) and the rounds
/// (the bins; 44 bytes a sample of scores, losses, gradients, node numbers
/// and classes; and per worker the gradient histograms of a group's eight
/// features for the deepest level's 2^(depth-1) nodes, 256 bins of 16 bytes).
/// The bins' bounds, 256 doubles a feature, in both. This is the one place
/// that knows the tree trainer's arrays.
std::uint64_t
treeTrainingBytes(std::int64_t samples, std::int64_t features, int depth, unsigned int threads);

/// What one subject's images take while its samples are counted or built:
/// host and manual segmentations, the mask, the feature images (when built),
/// the two region masks (a byte a voxel), and the larger of the dilation's
/// scratch mask (a byte a voxel) and the list of region voxels (8 bytes each,
/// made at its size).
struct subjectFootprint
{
  std::int64_t voxels = 0;    ///< voxels of one image of the subject
  std::int64_t roiVoxels = 0; ///< region-of-interest voxels (the largest over the labels when counting)
};

std::uint64_t
subjectCountingBytes(const subjectFootprint & subject, bool mask);

/// The least that counting a subject holds whatever its regions: its host
/// and manual segmentations and its mask, as floats.
std::uint64_t
subjectImagesBytes(std::int64_t voxels, bool mask);

std::uint64_t
subjectBuildingBytes(const subjectFootprint & subject, bool mask, std::size_t featureImages);

/// The sum of the `count` largest of `bytes`.
std::uint64_t
largestSum(std::vector<std::uint64_t> bytes, std::size_t count);

/// How many subjects' images may be held at once: as many as there are
/// threads and `subjects` (the per-subject bytes), no more than fit into
/// `boundBytes` (0: no bound) beside `heldBytes`, and at least one.
std::size_t
subjectsAtOnce(const std::vector<std::uint64_t> & subjects,
               std::uint64_t heldBytes,
               std::uint64_t boundBytes,
               unsigned int threads);

/// The refusal of a label of `samples` x `features` that the trainer cannot
/// take (more than 2^31-1 samples) or whose training needs more than
/// `machineBytes` (0: unknown, no limit); "" when it may be trained.
std::string
memoryRefusalOfNeed(int label,
                    std::int64_t samples,
                    std::int64_t features,
                    std::uint64_t needBytes,
                    std::uint64_t machineBytes);

} // namespace mend
