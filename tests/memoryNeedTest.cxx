// The memory trainMend foresees for a label's training, and its refusal when
// the machine has less; what a subject's images take, and how many subjects
// are held at once.
#include "train/memoryNeed.h"
#include "common/memoryInfo.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
  // The trees: binning holds the matrix beside its bins (a byte a value, 13
  // groups of eight features), the classes, 24 bytes a sample per sorting
  // worker and 256 bounds a feature; the rounds the bins, 44 bytes a sample,
  // the bounds and per worker the histograms of a group's eight features for
  // the deepest level's 2^(depth-1) nodes.
  const std::uint64_t bins = 104000;
  const std::uint64_t bounds = 100 * 256 * 8;
  EXPECT_EQ(mend::treeTrainingBytes(1000, 100, 1, 1), matrix + bins + classes + 24000 + bounds);
  EXPECT_EQ(mend::treeTrainingBytes(1000, 100, 6, 1), bins + 44000 + 32 * 8 * 256 * 16 + bounds);
  // Every worker sorts and sums its own group; no more workers than groups.
  EXPECT_EQ(mend::treeTrainingBytes(1000, 100, 6, 64), bins + 44000 + 13 * 32 * 8 * 256 * 16 + bounds);
  EXPECT_EQ(mend::treeTrainingBytes(1000, 100, 12, 2) - mend::treeTrainingBytes(1000, 100, 11, 2),
            2ULL * 1024 * 8 * 4096);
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

TEST(TrainMemory, SubjectFootprintsCountEveryImageTheyHold)
{
  // 1000 voxels: a float image is 4000 bytes. Counting holds host, manual,
  // the two region masks (a byte a voxel each) and the larger of the
  // dilation's scratch mask (a byte a voxel) and the region's voxel list (8
  // bytes a voxel, made at its size).
  struct footprintCase
  {
    std::int64_t voxels;
    std::int64_t roi;
    bool mask;
    std::size_t features;
    std::uint64_t counting;
    std::uint64_t building;
  };
  const std::vector<footprintCase> cases = {
    { 1000, 0, false, 1, 11000, 15000 },    // empty region: the scratch mask
    { 1000, 50, false, 1, 11000, 15000 },   // small region: still the scratch mask
    { 1000, 100, false, 1, 11000, 15000 },  // a list of 800 bytes: still the scratch mask
    { 1000, 126, false, 1, 11008, 15008 },  // a list of 1008 bytes just beats the scratch mask
    { 1000, 1000, false, 1, 18000, 22000 }, // list of 1000 * 8 bytes
    { 1000, 513, true, 3, 18104, 30104 },   // a mask, three feature images, list of 513 * 8
    { 1000, 512, false, 0, 14096, 14096 },  // no feature image; a list of 512 * 8
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::subjectCountingBytes({ c.voxels, c.roi }, c.mask), c.counting) << c.roi;
    EXPECT_EQ(mend::subjectBuildingBytes({ c.voxels, c.roi }, c.mask, c.features), c.building) << c.roi;
  }
}

TEST(TrainMemory, SubjectsAtOnceFollowThreadsAndFreeMemory)
{
  struct boundCase
  {
    std::vector<std::uint64_t> subjects;
    std::uint64_t held;
    std::uint64_t free;
    unsigned threads;
    std::size_t expected;
  };
  const std::vector<boundCase> cases = {
    { { 10, 10, 10, 10 }, 0, 0, 8, 4 },     // unknown memory: threads and subjects bound
    { { 10, 10, 10, 10 }, 0, 0, 2, 2 },     // fewer threads than subjects
    { { 10, 10, 10, 10 }, 100, 125, 8, 2 }, // 25 bytes beside the matrix: two subjects
    { { 10, 30, 10, 10 }, 100, 135, 8, 1 }, // the largest count first: 30 + 10 > 35, only one fits
    { { 10, 30, 10, 10 }, 100, 150, 8, 3 }, // 30 + 10 + 10 fit in 50
    { { 10, 10 }, 100, 50, 8, 1 },          // not even the matrix fits: still one subject
    { {}, 0, 0, 8, 1 },                     // no subject with samples
    { { 5, 5, 5 }, 0, 1000, 0, 1 },         // a thread count of 0 counts as one
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::subjectsAtOnce(c.subjects, c.held, c.free, c.threads), c.expected)
      << c.subjects.size() << " subjects, held " << c.held << ", free " << c.free << ", " << c.threads << " threads";
  }
  EXPECT_EQ(mend::largestSum({ 3, 9, 1, 7 }, 2), 16u);
  EXPECT_EQ(mend::largestSum({ 3, 9 }, 5), 12u);
}
