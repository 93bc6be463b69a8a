// The synthetic training set the trainer benchmarks share: one label's
// samples laid out as trainMend builds them for patch radius 2 and one
// feature image (100,000 samples x 1,009 features).
#pragma once

#include <cstdint>
#include <vector>

namespace mendBench
{

struct trainingSet
{
  int nSamples = 0;
  int nFeatures = 0;
  std::vector<double> samples;
  std::vector<std::int32_t> labels;
};

/// 100,000 voxels around a label of a synthetic host segmentation: position
/// relative to the center, host labels (few distinct values) and centered
/// intensities of the 5x5x5 patch, and the products of the three position
/// values with every entry after them, as trainMend lays them out. The
/// classes follow a manual label that is the host's shifted by a smooth error.
/// Made on the first call and kept.
const trainingSet &
benchmarkSet();

} // namespace mendBench
