// The memory trainMend foresees for a label's training, and its refusal when
// the machine has less.
#include "train/memoryNeed.h"
#include "common/memoryInfo.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace mendTest;

TEST(TrainMemory, FiguresOfTheSampleMatrix)
{
  EXPECT_EQ(mend::sampleMatrixBytes(123456, 225), 123456ULL * 225 * 8);
  EXPECT_EQ(mend::megabytesText(mend::sampleMatrixBytes(123456, 225)), "222.2 MB");
  // 1000 samples of 100 features: the matrix (800,000 bytes), the classes
  // (4 bytes a sample), 13 groups of streams of 32 bytes a sample.
  const std::uint64_t matrix = 800000;
  const std::uint64_t classes = 4000;
  const std::uint64_t group = 32000;
  // Few distinct values: the start of sorting peaks, with one sorting
  // thread's 24 bytes a sample and two groups under way.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 0, 1), matrix + classes + 24000 + 2 * group);
  // Every value distinct: the iterations peak, with the streams, the values
  // (8 bytes each, and a count of runs per 4096 positions and feature) and
  // 25 bytes a sample.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 100000, 1), classes + 13 * group + 800000 + 400 + 25000);
  // The sorting thread makes a feature's values (here 500 of them) before its column goes.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 50000, 1), matrix + classes + 24000 + 2 * group + 4000);
  // 64 threads: 64 sorting threads and ten groups under way.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 0, 64) - mend::trainingBytes(1000, 100, 0, 1), 63 * 24000 + 8 * group);
  // The patch values of a feature image, alone and times the three positions.
  mend::sampleSettings settings;
  settings.patchRadiusX = settings.patchRadiusY = settings.patchRadiusZ = 1;
  EXPECT_EQ(mend::expectedDistinctValues(1000, settings, 2), 1000 * 4 * 27 * 2);
  EXPECT_EQ(mend::expectedDistinctValues(1000, settings, 0), 0);
  EXPECT_GT(mend::machineMemoryBytes(), 0u);

  EXPECT_EQ(mend::memoryRefusalOfNeed(1, 1000, 100, 1500000, 0), "");
  EXPECT_EQ(mend::memoryRefusalOfNeed(1, 1000, 100, 1500000, 1500000), "");
  EXPECT_EQ(mend::memoryRefusalOfNeed(3, 1000, 100, 1500000, 1000000),
            "label 3 needs about 1.5 MB to train (1000 samples x 100 features) but this machine has 1.0 MB; "
            "lower --sample-rate or --patch");
  EXPECT_TRUE(contains(mend::memoryRefusalOfNeed(2, 3000000000LL, 13, 0, 0), "more than the trainer takes"));
}
