// Agreement of two label images, label by label: overlap (Dice, Jaccard),
// volumes and the 95th-percentile Hausdorff distance.
#pragma once

#include "common/volume.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// A label image as the evaluation sees it: whole-number labels in buffer
/// order (x fastest), with the size and voxel spacing of the image they came from.
struct labelImage
{
  std::array<long, 3> size{ { 0, 0, 0 } };
  std::array<double, 3> spacing{ { 1.0, 1.0, 1.0 } };
  std::vector<std::int32_t> labels;
};

/// The labels of `volume` (read from `fileName`): every voxel value truncated
/// toward zero. Throws MendError for a value that is not a number or does not
/// fit a 32-bit label. When some value is not a whole number, `warning` (if
/// given) receives one line saying so and naming the first such voxel.
labelImage
toLabelImage(const Volume & volume, const std::string & fileName, std::string * warning = nullptr);

/// Which labels to compare: every label when `ranges` is empty, else the
/// labels inside one of the inclusive ranges.
struct labelSelection
{
  std::vector<std::array<int, 2>> ranges;
  bool contains(int label) const;
};

/// The measures of one label.
struct labelMeasures
{
  int label = 0;
  std::int64_t refVoxels = 0;
  std::int64_t testVoxels = 0;
  std::int64_t overlapVoxels = 0;
  double dice = 0.0;
  double jaccard = 0.0;
  double refVolumeMm3 = 0.0;
  double testVolumeMm3 = 0.0;
  /// Infinite when the label is missing from one of the two images.
  double hd95Mm = 0.0;
};

/// Compares `test` with `reference` (same size; distances use the reference's
/// spacing) for every label > 0 present in either image and selected, ascending.
std::vector<labelMeasures>
compareLabelImages(const labelImage & reference, const labelImage & test, const labelSelection & selection = {});

/// The nearest-rank 95th percentile: the value at 1-based rank ceil(0.95 n) of
/// the sorted `values`; infinity for no values. `values` is sorted in place.
double
percentile95(std::vector<double> & values);

} // namespace mend
