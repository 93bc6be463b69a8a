// The checks every tool shares: the largest label with its bound, and finite
// feature voxels.
#include "common/voxelChecks.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace mendTest;

TEST(LargestLabel, BoundIsTwoToTheTwentyFourInclusive)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    const char * what;
    float value;
    int largest; // -1: refused
    const char * shown;
  } cases[] = {
    { "the bound itself", 16777216.0f, 16777216, "" },
    // 16777217 is no float: it is stored as 16777216.
    { "one above, rounded to the bound", 16777217.0f, 16777216, "" },
    { "the next float", 16777218.0f, -1, "16777218" },
    { "a stray 1e9", 1e9f, -1, "1000000000" },
    { "the largest float", std::numeric_limits<float>::max(), -1, "3.40282e+38" },
    { "infinity", inf, -1, "inf" },
    { "minus infinity never counts", -inf, 2, "" },
    { "NaN never counts", nan, 2, "" },
    { "fractional", 2.9f, 2, "" },
  };
  for (const auto & c : cases)
  {
    auto image = createImage({ 2, 2, 3 }, 0.0f);
    setVoxel(*image, 0, 1, 0, 2.0f);
    setVoxel(*image, 1, 0, 2, c.value);
    if (c.largest >= 0)
    {
      EXPECT_EQ(mend::findLargestLabel(*image, "host", "h.nii"), c.largest) << c.what;
      continue;
    }
    EXPECT_EQ(errorOf([&] { mend::findLargestLabel(*image, "host", "h.nii"); }),
              std::string("host 'h.nii' holds the value ") + c.shown +
                " at voxel (1,0,2), above the largest label 16777216 (labels above 2^24 cannot be told apart in "
                "32-bit float voxels)")
      << c.what;
  }
}

// Whole images, the voxels in buffer order: the largest label is the largest
// voxel truncated toward zero, at least 0, and NaN never counts, wherever it
// lies; a voxel above the bound is refused even when labels follow it.
TEST(LargestLabel, LargestVoxelTruncatedTowardZeroAndAtLeastZero)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    const char * what;
    std::vector<float> values; // a 2x2x1 image
    int largest;               // -1: refused
    const char * shown;
    const char * at;
  } cases[] = {
    { "all zero", { 0, 0, 0, 0 }, 0, "", "" },
    { "all negative", { -1, -3.5f, -0.2f, -7 }, 0, "", "" },
    { "fractional", { 0, 2.7f, 1, 0.5f }, 2, "", "" },
    { "below one", { 0, 0.9f, 0.2f, 0 }, 0, "", "" },
    { "NaN beside labels", { nan, 1.5f, nan, -4 }, 1, "", "" },
    { "NaN first", { nan, nan, nan, 3 }, 3, "", "" },
    { "beyond every int, before a label", { 0, 1, 3e9f, 2 }, -1, "3000000000", "(0,1,0)" },
    { "infinity before a label", { 0, 1, inf, 2 }, -1, "inf", "(0,1,0)" },
  };
  for (const auto & c : cases)
  {
    auto image = createImage({ 2, 2, 1 }, 0.0f);
    for (std::size_t i = 0; i < c.values.size(); ++i)
    {
      setVoxel(*image, static_cast<long>(i % 2), static_cast<long>(i / 2), 0, c.values[i]);
    }
    if (c.largest >= 0)
    {
      EXPECT_EQ(mend::findLargestLabel(*image, "segmentation", "s.mha"), c.largest) << c.what;
      continue;
    }
    EXPECT_EQ(errorOf([&] { mend::findLargestLabel(*image, "segmentation", "s.mha"); }),
              std::string("segmentation 's.mha' holds the value ") + c.shown + " at voxel " + c.at +
                ", above the largest label 16777216 (labels above 2^24 cannot be told apart in 32-bit float voxels)")
      << c.what;
  }
}

TEST(FiniteVoxels, FirstNonFiniteVoxelInBufferOrderIsNamed)
{
  auto image = createImage({ 3, 2, 2 }, 1.0f);
  setVoxel(*image, 0, 0, 1, std::numeric_limits<float>::max());
  setVoxel(*image, 1, 0, 1, -std::numeric_limits<float>::denorm_min());
  EXPECT_NO_THROW(mend::requireFiniteVoxels(*image, "feature image", "f.mha"));
  setVoxel(*image, 2, 1, 1, std::numeric_limits<float>::quiet_NaN());
  setVoxel(*image, 1, 1, 1, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(errorOf([&] { mend::requireFiniteVoxels(*image, "feature image", "f.mha"); }),
            "feature image 'f.mha' holds -inf at voxel (1,1,1): its voxels must be finite numbers (replace NaN and "
            "infinite values, e.g. by 0)");
}

// The labels a host holds are its whole-number voxels from 0 to 2^24, each
// once: fractions, negatives, NaN and values past the bound are no label,
// and a label that comes back after others is listed once.
TEST(LabelsPresent, WholeVoxelValuesFromZeroToTheBound)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
    const char * what;
    std::vector<float> values;
    std::vector<int> labels;
  } cases[] = {
    { "background only", { 0, 0, 0 }, { 0 } },
    { "runs and a label that comes back", { 3, 3, 0, 1, 3, 1 }, { 0, 1, 3 } },
    { "fractions, negatives and NaN are no label", { 2.5f, -1, nan, 4 }, { 4 } },
    { "the bound is, beyond it not", { 16777216.0f, 1e9f, 7 }, { 7, 16777216 } },
  };
  for (const auto & c : cases)
  {
    auto image = createImage({ static_cast<unsigned>(c.values.size()), 1, 1 });
    for (std::size_t i = 0; i < c.values.size(); ++i)
    {
      setVoxel(*image, static_cast<long>(i), 0, 0, c.values[i]);
    }
    EXPECT_EQ(mend::labelsPresent(*image), c.labels) << c.what;
  }
  // Blocks of the parallel pass: a label far into a large image is found.
  auto large = createImage({ 300, 300, 2 }, 1.0f);
  setVoxel(*large, 299, 299, 1, 9.0f);
  EXPECT_EQ(mend::labelsPresent(*large), (std::vector<int>{ 1, 9 }));
}

// The scans run in blocks of 65536 voxels on several threads: the voxel named
// is still the first in buffer order, wherever the blocks and threads cut,
// and the largest label is taken over every block.
TEST(VoxelScans, FirstFaultInBufferOrderAcrossBlocksAndThreads)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 300 x 300 x 4 voxels: six blocks, the last one short.
  constexpr long nx = 300, ny = 300;
  const auto at = [](long offset) { return std::vector<long>{ offset % nx, offset / nx % ny, offset / (nx * ny) }; };
  const long blockEnd = 65535;
  const struct
  {
    const char * what;
    std::vector<std::pair<long, float>> voxels; // buffer offset, value
    long firstFault;                            // -1: none
  } cases[] = {
    { "none", { { 5, 7.0f } }, -1 },
    { "last voxel of the image", { { nx * ny * 4 - 1, 0.5f } }, nx * ny * 4 - 1 },
    { "a block's last voxel before the next block's first",
      { { blockEnd + 1, 0.25f }, { blockEnd, 0.75f } },
      blockEnd },
    { "an early block's fault wins over many later ones",
      { { 5 * 65536 + 3, 0.5f }, { 4 * 65536, 0.5f }, { 2 * 65536 + 9, 0.5f }, { 3 * 65536, 0.5f } },
      2 * 65536 + 9 },
    { "within one block, the lower offset", { { 70000, 0.5f }, { 69999, 1.5f } }, 69999 },
  };
  threadCountGuard guard;
  for (const unsigned threads : { 1u, 3u, 8u })
  {
    mend::setParallelThreadCount(threads);
    for (const auto & c : cases)
    {
      auto image = createImage({ nx, ny, 4 }, 1.0f);
      for (const auto & voxel : c.voxels)
      {
        const std::vector<long> v = at(voxel.first);
        setVoxel(*image, v[0], v[1], v[2], voxel.second);
      }
      const std::string where = c.what + std::string(", ") + std::to_string(threads) + " threads";
      const std::string notWhole = mend::findNotWholeLabels(*image, "host", "h.nii");
      if (c.firstFault < 0)
      {
        EXPECT_EQ(notWhole, "") << where;
        continue;
      }
      const std::vector<long> v = at(c.firstFault);
      const std::string voxelText =
        "(" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + ")";
      EXPECT_NE(notWhole.find("at voxel " + voxelText), std::string::npos) << where << ": " << notWhole;
      // The same offsets above the label bound: the first is the one refused.
      auto large = createImage({ nx, ny, 4 }, 1.0f);
      for (const auto & voxel : c.voxels)
      {
        const std::vector<long> w = at(voxel.first);
        setVoxel(*large, w[0], w[1], w[2], 3e9f + voxel.second);
      }
      EXPECT_NE(errorOf([&] { mend::findLargestLabel(*large, "host", "h.nii"); }).find("at voxel " + voxelText),
                std::string::npos)
        << where;
    }
    // Non-finite feature voxels on both sides of a block's end: the first is named.
    auto features = createImage({ nx, ny, 4 }, 1.0f);
    for (const long offset : { 4 * 65536L + 1, 65536L * 2 - 1, 65536L * 2 })
    {
      const std::vector<long> v = at(offset);
      setVoxel(*features, v[0], v[1], v[2], nan);
    }
    const std::vector<long> v = at(65536L * 2 - 1);
    EXPECT_NE(
      errorOf([&] { mend::requireFiniteVoxels(*features, "feature image", "f.mha"); })
        .find("at voxel (" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + ")"),
      std::string::npos)
      << threads << " threads";
    // The largest label is the largest over all blocks, the last included.
    auto labels = createImage({ nx, ny, 4 }, 2.0f);
    setVoxel(*labels, nx - 1, ny - 1, 3, 41.9f);
    setVoxel(*labels, 0, 0, 0, nan);
    setVoxel(*labels, 7, 200, 1, 40.0f);
    EXPECT_EQ(mend::findLargestLabel(*labels, "host", "h.nii"), 41) << threads << " threads";
  }
}
