// The checks every tool shares: the largest label with its bound, finite
// feature voxels, and the escaping of quoted outside text.
#include "common/voxelChecks.h"
#include "common/mendError.h"
#include "common/quotedText.h"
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

TEST(QuotedText, ControlBytesAreEscapedAndOtherBytesKept)
{
  const struct
  {
    std::string text;
    std::string escaped;
  } cases[] = {
    { "models/subj", "models/subj" },
    { std::string("a\0b", 3), "a\\x00b" },
    { "bell\a", "bell\\x07" },
    { "\x1b[2J", "\\x1b[2J" },
    { "two\nlines\r", "two\\x0alines\\x0d" },
    { "tab\there", "tab\\x09here" },
    { "\x7f\x1f", "\\x7f\\x1f" },
    { "h\xc3\xa4ppchen \\x07", "h\xc3\xa4ppchen \\x07" }, // UTF-8 and a backslash stay
    { "", "" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::escapeControlBytes(c.text), c.escaped) << c.escaped;
  }
}
