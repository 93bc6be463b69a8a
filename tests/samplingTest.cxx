// trainMend's sampling of region-of-interest voxels and the generator behind it.
#include "train/sampling.h"
#include "common/splitMix64.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace mendTest;

TEST(TrainSampling, RateOneTakesEveryVoxelAndStreamsAreIndependent)
{
  mend::voxelSampler all(5, 1, 0, 1.0);
  for (int i = 0; i < 10000; ++i)
  {
    ASSERT_TRUE(all.take());
  }
  EXPECT_EQ(countTakenVoxels(5, 1, 0, 1.0, 1234), 1234);

  // A fixed stream: the same decisions every time, about the asked fraction.
  const std::int64_t half = countTakenVoxels(1, 1, 0, 0.5, 100000);
  EXPECT_EQ(half, countTakenVoxels(1, 1, 0, 0.5, 100000));
  EXPECT_NEAR(static_cast<double>(half), 50000.0, 1000.0);
  EXPECT_NEAR(static_cast<double>(countTakenVoxels(1, 1, 0, 0.01, 100000)), 1000.0, 150.0);

  // Label, subject and seed each change the stream.
  auto decisions = [](std::uint64_t seed, int label, std::size_t subject)
  {
    mend::voxelSampler sampler(seed, label, subject, 0.5);
    std::vector<bool> taken;
    for (int i = 0; i < 64; ++i)
    {
      taken.push_back(sampler.take());
    }
    return taken;
  };
  EXPECT_EQ(decisions(1, 2, 3), decisions(1, 2, 3));
  EXPECT_NE(decisions(1, 2, 3), decisions(1, 3, 3));
  EXPECT_NE(decisions(1, 2, 3), decisions(1, 2, 4));
  EXPECT_NE(decisions(1, 2, 3), decisions(2, 2, 3));
}

TEST(TrainSampling, SplitMixGivesItsPublishedSequence)
{
  // The first outputs of splitmix64 seeded with 0, as its reference code gives them:
  // any change of the generator would change every trained model.
  mend::splitMix64 generator(0);
  EXPECT_EQ(generator.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(generator.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(generator.next(), 0x06c45d188009454fULL);
}
