// How much memory training a label needs.
#pragma once

#include "common/memoryInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// Bytes of the sample matrix: samples x features doubles.
std::uint64_t
sampleMatrixBytes(std::int64_t samples, std::int64_t features);

/// Bytes the trainer allocates for one label on top of the sample matrix and
/// the classes that trainMend hands it, at its peak: its sorted streams (a
/// 32-bit entry per sample and feature, and another per positive sample and
/// feature, features in groups of eight), and the larger of what sorting
/// holds (the positive ranks, and per sorting thread 88 bytes a sample) and
/// what the iterations hold (40 bytes a sample and 8 a positive sample). This
/// is the one place that knows the trainer's arrays.
std::uint64_t
trainerWorkBytes(std::int64_t samples, std::int64_t positives, std::int64_t features, unsigned int threads);

/// Bytes held while a label is trained: the matrix, the classes and the
/// trainer's own arrays.
std::uint64_t
trainingBytes(std::int64_t samples, std::int64_t positives, std::int64_t features, unsigned int threads);

/// What one subject's images take while its samples are counted or built:
/// host and manual segmentations, the mask, the feature images (when built),
/// the two region volumes, and the larger of the dilation's scratch volume
/// and the list of region voxels (8 bytes each, grown by doubling).
struct subjectFootprint
{
  std::int64_t voxels = 0;    ///< voxels of one image of the subject
  std::int64_t roiVoxels = 0; ///< region-of-interest voxels (the largest over the labels when counting)
};

std::uint64_t
subjectCountingBytes(const subjectFootprint & subject, bool mask);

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
/// take (more than 2^31-1 samples) or that would need more than
/// `machineBytes` (0: unknown, no limit); "" when it may be trained.
std::string
memoryRefusal(int label,
              std::int64_t samples,
              std::int64_t positives,
              std::int64_t features,
              unsigned int threads,
              std::uint64_t machineBytes);

/// The same for a need already worked out (the label's peak with one subject's images).
std::string
memoryRefusalOfNeed(int label,
                    std::int64_t samples,
                    std::int64_t features,
                    std::uint64_t needBytes,
                    std::uint64_t machineBytes);

} // namespace mend
