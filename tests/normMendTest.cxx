// normMend: the foreground-mean scale and the tool's refusals.
#include "common/mendError.h"
#include "prep/normalise.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mendTest;

// Labels 1 and 2 both count as foreground and -1 does not, so a voxel belongs by having a label
// above zero, not by one particular label.
TEST(NormMend, DividesByTheMeanOverTheForeground)
{
  // Foreground voxels 2 and 6 (mean 4); the background value 100 does not count.
  auto image = createImage({ 3, 1, 1 }, 0.0f, { 0.5, 1.0, 2.0 }, { 1.0, 2.0, 3.0 });
  // Made without the spacing and origin given to the image; the result's geometry is checked
  // against the image's below.
  auto segmentation = createImage({ 3, 1, 1 });
  setVoxel(*image, 0, 0, 0, 2.0f);
  setVoxel(*image, 1, 0, 0, 6.0f);
  setVoxel(*image, 2, 0, 0, 100.0f);
  setVoxel(*segmentation, 0, 0, 0, 1.0f);
  setVoxel(*segmentation, 1, 0, 0, 2.0f);
  setVoxel(*segmentation, 2, 0, 0, -1.0f);
  double mean = 0.0;
  auto result = mend::normaliseByForegroundMean(*image, *segmentation, mean);
  // Exact comparison is fine here: (2 + 6) / 2 is exact in floating point.
  EXPECT_EQ(mean, 4.0);
  // Background is left out of the mean but is still divided by it: 100 / 4 = 25.
  EXPECT_EQ(voxels(*result), (std::vector<float>{ 0.5f, 1.5f, 25.0f }));
  EXPECT_EQ(result->GetSpacing(), image->GetSpacing());
  EXPECT_EQ(result->GetOrigin(), image->GetOrigin());
}

// A mean has to be positive to serve as a divisor. NaN needs its own case because it is not <= 0
// either, so a test for that alone would let it through.
TEST(NormMend, RefusesWhatGivesNoScale)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The type has a name so that the loop can list its cases in braces, which need one common
  // element type.
  struct scaleCase
  {
    const char * what;
    float value;     // every image voxel
    float label;     // every segmentation voxel
    unsigned length; // of the segmentation along x (the image has 2)
  };
  for (const scaleCase & c : { scaleCase{ "no foreground", 1.0f, 0.0f, 2 },
                               scaleCase{ "mean zero", 0.0f, 1.0f, 2 },
                               scaleCase{ "negative mean", -3.0f, 1.0f, 2 },
                               scaleCase{ "NaN mean", nan, 1.0f, 2 },
                               scaleCase{ "other size", 1.0f, 1.0f, 3 } })
  {
    auto image = createImage({ 2, 1, 1 }, c.value);
    auto segmentation = createImage({ c.length, 1, 1 }, c.label);
    EXPECT_THROW(mend::foregroundMean(*image, *segmentation), mend::MendError) << c.what;
  }
}

TEST(NormMend, ToolWritesTheImageOrRefusesWithOneLine)
{
  tempDir dir;
  auto image = createImage({ 2, 2, 1 }, 3.0f);
  auto segmentation = createImage({ 2, 2, 1 }, 1.0f);
  writeImage(*image, dir.file("image.nii.gz"));
  writeImage(*segmentation, dir.file("host.nii.gz"));
  // Two slices where the image has one, for the size mismatch below.
  writeImage(*createImage({ 2, 2, 2 }, 1.0f), dir.file("big.nii.gz"));

  runResult ok = runTool("normMend", { dir.file("image.nii.gz"), dir.file("host.nii.gz"), dir.file("out.nii.gz") });
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  // Every voxel is 3 and all are foreground, so each becomes 3 / 3 = 1.
  EXPECT_EQ(voxels(*readImage(dir.file("out.nii.gz"))), (std::vector<float>(4, 1.0f)));

  runResult mismatch =
    runTool("normMend", { dir.file("image.nii.gz"), dir.file("big.nii.gz"), dir.file("bad.nii.gz") });
  EXPECT_EQ(mismatch.exitCode, 1);
  EXPECT_EQ(splitLines(mismatch.err).size(), 1u) << mismatch.err;
  EXPECT_NE(mismatch.err.find("is 2x2x1 but the segmentation"), std::string::npos) << mismatch.err;
  // A refused run must not leave an output file behind.
  EXPECT_FALSE(fileExists(dir.file("bad.nii.gz")));

  runResult missing = runTool("normMend", { dir.file("none.nii.gz"), dir.file("host.nii.gz"), dir.file("x.nii") });
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(splitLines(missing.err).size(), 1u) << missing.err;

  // Wrong usage exits with 2, apart from the 1 of a run that fails on its input files.
  EXPECT_EQ(runTool("normMend", { dir.file("image.nii.gz") }).exitCode, 2);
}
