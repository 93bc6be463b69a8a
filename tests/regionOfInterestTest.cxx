// Preparation of a label: image loading and its refusals, the centering of the
// feature images, and the region of interest with its center.
#include "correct/regionOfInterest.h"
#include "common/mendError.h"
#include "correct/featureVector.h"
#include "reference/regionOfInterest.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

using namespace mendTest;

// Floats at 2^24 are 2 apart, so adding 1 in float rounds back to 16777216. In double the sum is
// 16777219 and the mean 4194304.75, printed with the stream's six digits as 4.1943e+06.
TEST(CenterFeatureVolumes, MeanOverForegroundInDoubleAndCenteringInPlace)
{
  // In float the three 1s would vanish into 2^24; the mean must see them.
  auto feature = createImage({ 3, 2, 1 }, 0.0f);
  const float values[] = { 16777216.0f, 1.0f, 1.0f, 1.0f, 5.5f, -3.0f };
  auto foreground = createImage({ 3, 2, 1 }, 0.0f);
  // The last two voxels are outside, one by a zero and one by a NaN. Counting either would change
  // the printed count of 4.
  const float inside[] = { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN() };
  for (int i = 0; i < 6; ++i)
  {
    feature->GetBufferPointer()[i] = values[i];
    foreground->GetBufferPointer()[i] = inside[i];
  }
  std::vector<VolumePointer> features = { feature };
  std::ostringstream out;
  mend::centerFeatureVolumes(features, *foreground, out);
  const double mean = (16777216.0 + 3.0) / 4.0;
  EXPECT_EQ(out.str(), "mean intensity : sample #4.1943e+06:4\n");
  for (int i = 0; i < 6; ++i)
  {
    // Every voxel is centered, inside the foreground or not.
    EXPECT_EQ(feature->GetBufferPointer()[i], static_cast<float>(static_cast<double>(values[i]) - mean)) << i;
  }
}

// The ramp has the values 3 and 0 in the two foreground voxels, so its mean is 1.5; its other
// zeros must not pull the mean down. The constant image's mean is exact, so its voxels become
// exactly 0.
TEST(CenterFeatureVolumes, ConstantImageBecomesZeroAndEachImageGetsItsLine)
{
  auto constant = createImage({ 4, 4, 4 }, 7.25f);
  auto ramp = createImage({ 4, 4, 4 }, 0.0f);
  auto foreground = createImage({ 4, 4, 4 }, 0.0f);
  setVoxel(*ramp, 1, 1, 1, 3.0f);
  setVoxel(*foreground, 1, 1, 1, 1.0f);
  setVoxel(*foreground, 2, 1, 1, 1.0f);
  std::vector<VolumePointer> features = { constant, ramp };
  std::ostringstream out;
  mend::centerFeatureVolumes(features, *foreground, out);
  EXPECT_EQ(out.str(), "mean intensity : sample #7.25:2\nmean intensity : sample #1.5:2\n");
  for (float value : voxels(*constant))
  {
    EXPECT_EQ(value, 0.0f);
  }
  EXPECT_EQ(voxel(*ramp, 1, 1, 1), 1.5f);
  EXPECT_EQ(voxel(*ramp, 0, 0, 0), -1.5f);
}

// The sum 0 over the count 0 is NaN. Its sign may be printed or not depending on the platform, so
// the test checks the start and the end of the line and not the whole.
TEST(CenterFeatureVolumes, EmptyForegroundGivesNotANumberAndCountZero)
{
  auto feature = createImage({ 2, 2, 2 }, 1.0f);
  std::vector<VolumePointer> features = { feature };
  std::ostringstream out;
  mend::centerFeatureVolumes(features, *createImage({ 2, 2, 2 }, 0.0f), out);
  EXPECT_EQ(out.str().rfind("mean intensity : sample #", 0), 0u);
  EXPECT_NE(out.str().find("nan:0\n"), std::string::npos) << out.str();
  EXPECT_TRUE(std::isnan(voxel(*feature, 0, 0, 0)));
}

namespace
{

// The positive voxels of `volume` as a mask over the whole grid, the form in
// which the run's region walk takes them.
mend::boxMask
positiveMask(const Volume & volume)
{
  // Only the size of the box is set from the volume; its start stays as boxMask initializes it.
  mend::boxMask mask;
  const auto size = volume.GetBufferedRegion().GetSize();
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    mask.box.size[axis] = static_cast<std::int64_t>(size[axis]);
  }
  const std::size_t count = static_cast<std::size_t>(mask.box.voxelCount());
  // The array starts uninitialized, and the loop below writes every byte of it. A NaN voxel fails
  // the comparison and becomes 0, as it does in the plain walk.
  mask.values.reset(new std::uint8_t[count]);
  for (std::size_t i = 0; i < count; ++i)
  {
    mask.values[i] = volume.GetBufferPointer()[i] > 0.0f ? 1 : 0;
  }
  return mask;
}

// The run's walk over the two volumes' positive voxels.
mend::boxPreparation
regionInBox(const Volume & roi, const Volume & foreground, const mend::sampleSettings & settings)
{
  // Wraps the run's walk so that a test can give it the same two float volumes as the plain
  // functions and compare the results.
  mend::boxPreparation preparation;
  mend::findRegionOfInterest(roi, positiveMask(roi), positiveMask(foreground), settings, preparation);
  return preparation;
}

} // namespace

// The foreground is full and the voxel lies well inside the margins, so the single roi voxel alone
// decides the result. Three different coordinates and radii would expose swapped axes.
TEST(RegionOfInterest, SingleVoxelGivesItsIndexAsCenter)
{
  auto roi = createImage({ 25, 30, 40 }, 0.0f);
  auto foreground = createImage({ 25, 30, 40 }, 1.0f);
  setVoxel(*roi, 10, 20, 30, 1.0f);
  std::int64_t count = 0;
  std::array<double, 3> center{};
  mend::computeCenterLocation(*roi, *foreground, patchSettings(1, 2, 3), count, center);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(center, (std::array<double, 3>{ { 10.0, 20.0, 30.0 } }));
}

TEST(RegionOfInterest, MarginForegroundAndRoiAllRequired)
{
  // 8 x 6 x 5 volume, radii 1, 2, 0: x in 1..6, y in 2..3, z in 0..4.
  auto roi = createImage({ 8, 6, 5 }, 0.0f);
  auto foreground = createImage({ 8, 6, 5 }, 0.0f);
  struct probe
  {
    long x, y, z;
    float roi, foreground;
    bool inside;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each refused probe breaks just one condition, so a dropped test in the walk would let exactly
  // that probe through.
  const probe probes[] = {
    { 0, 2, 0, 1, 1, false }, // x below the margin
    { 1, 2, 0, 1, 1, true },  // first x inside
    { 6, 3, 4, 1, 1, true },  // last x, last y, last z inside
    { 7, 3, 2, 1, 1, false }, // x = size - radius
    { 3, 1, 2, 1, 1, false }, // y below the margin
    { 3, 4, 2, 1, 1, false }, // y = size - radius
    { 4, 2, 1, 1, 0, false }, // outside the dilated foreground
    { 4, 3, 1, 0, 1, false }, // outside labelRoi
    { 5, 2, 3, nan, 1, false }, { 5, 3, 3, 1, nan, false }, { 2, 3, 2, 0.5f, 2, true }, // any positive value counts
  };
  // The probes lie on separate voxels, so none overwrites another; all other voxels stay 0 in both
  // volumes.
  for (const auto & p : probes)
  {
    setVoxel(*roi, p.x, p.y, p.z, p.roi);
    setVoxel(*foreground, p.x, p.y, p.z, p.foreground);
  }
  const auto offsets = mend::regionOfInterestOffsets(*roi, *foreground, patchSettings(1, 2, 0));
  std::vector<std::int64_t> expected;
  double sums[3] = { 0, 0, 0 };
  for (const auto & p : probes)
  {
    if (p.inside)
    {
      // The offset has x fastest: (1,2,0) gives 17, (2,3,2) gives 2 + 8 * (3 + 12) = 122 and
      // (6,3,4) gives 6 + 8 * (3 + 24) = 222.
      expected.push_back(p.x + 8 * (p.y + 6 * p.z));
      sums[0] += static_cast<double>(p.x);
      sums[1] += static_cast<double>(p.y);
      sums[2] += static_cast<double>(p.z);
    }
  }
  // The probes are not listed in buffer order, but the walk returns its offsets in that order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(offsets, expected);
  std::int64_t count = 0;
  std::array<double, 3> center{};
  mend::computeCenterLocation(*roi, *foreground, patchSettings(1, 2, 0), count, center);
  EXPECT_EQ(count, 3);
  // Exact comparison is right here: the sums are the small integers 9, 8 and 6, exact in double,
  // and both sides make the same division.
  EXPECT_EQ(center[0], sums[0] / 3);
  EXPECT_EQ(center[1], sums[1] / 3);
  EXPECT_EQ(center[2], sums[2] / 3);
  // The run's walk over byte masks: the same voxels, count, center and box.
  const mend::boxPreparation inBox = regionInBox(*roi, *foreground, patchSettings(1, 2, 0));
  EXPECT_EQ(inBox.regionOffsets, expected);
  EXPECT_EQ(inBox.roiVoxelCount, 3);
  EXPECT_EQ(inBox.centerLocation, center);
  // The three voxels span x 1..6, y 2..3 and z 0..4. The size counts voxels, ends included, hence
  // 6, 2 and 5.
  EXPECT_EQ(inBox.regionBox.start, (std::array<std::int64_t, 3>{ { 1, 2, 0 } }));
  EXPECT_EQ(inBox.regionBox.size, (std::array<std::int64_t, 3>{ { 6, 2, 5 } }));
}

// In a width of 6, radius 3 needs x of at least 3 and below 3, which no voxel meets. Radius 2
// leaves 2..3 on each axis, so 2 * 2 * 2 = 8 voxels around 2.5.
TEST(RegionOfInterest, PatchWiderThanTheVolumeLeavesItEmpty)
{
  auto full = createImage({ 6, 6, 6 }, 1.0f);
  // Starts at -1 so that the expected 0 must have been written by the call.
  std::int64_t count = -1;
  std::array<double, 3> center{};
  mend::computeCenterLocation(*full, *full, patchSettings(3, 0, 0), count, center);
  EXPECT_EQ(count, 0);
  mend::computeCenterLocation(*full, *full, patchSettings(2, 2, 2), count, center);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(center, (std::array<double, 3>{ { 2.5, 2.5, 2.5 } }));
  const mend::boxPreparation empty = regionInBox(*full, *full, patchSettings(3, 0, 0));
  EXPECT_EQ(empty.roiVoxelCount, 0);
  EXPECT_TRUE(empty.regionOffsets.empty());
  EXPECT_TRUE(empty.regionBox.empty());
  // The run's walk must give the zero center too, not a NaN from dividing by an empty count.
  EXPECT_EQ(empty.centerLocation, (std::array<double, 3>{ { 0.0, 0.0, 0.0 } }));
  const mend::boxPreparation eight = regionInBox(*full, *full, patchSettings(2, 2, 2));
  EXPECT_EQ(eight.roiVoxelCount, 8);
  EXPECT_EQ(eight.centerLocation, (std::array<double, 3>{ { 2.5, 2.5, 2.5 } }));
}

// Writes a small set of images for each test. The files for label 3 fit the 4x5x6 host, while
// feature4 is one slice too deep and mask0004 one voxel too wide. The fill values 3 and 9 show
// which feature file was read.
class LabelImagesOnDisk : public ::testing::Test
{
protected:
  void SetUp() override
  {
    host = createImage({ 4, 5, 6 }, 1.0f);
    writeImage(*createImage({ 4, 5, 6 }, 3.0f), dir.file("feature3.nii.gz"));
    writeImage(*createImage({ 4, 5, 6 }, 9.0f), dir.file("shared.nii"));
    writeImage(*createImage({ 4, 5, 7 }, 1.0f), dir.file("feature4.nii.gz"));
    writeImage(*createImage({ 4, 5, 6 }, 1.0f), dir.file("mask0003.nii.gz"));
    writeImage(*createImage({ 5, 5, 6 }, 1.0f), dir.file("mask0004.nii.gz"));
  }

  // The framework builds a new fixture for every test, so a test may overwrite a file here without
  // affecting the others.
  tempDir dir;
  VolumePointer host;
};

// The first pattern takes the label number, while the second has no placeholder and names the same
// file for every label. The lines follow the order of the patterns, and the count comes last.
TEST_F(LabelImagesOnDisk, FeatureImagesLoadedWithTheirLinesAndFreshEachTime)
{
  std::ostringstream out;
  auto reader = mend::VolumeReader::New();
  auto images =
    mend::loadLabelImages({ dir.file("feature%d.nii.gz"), dir.file("shared.nii") }, false, "", 3, reader, *host, out);
  EXPECT_EQ(out.str(), "loading " + dir.file("feature3.nii.gz") + "\nloading " + dir.file("shared.nii") + "\n2\n");
  ASSERT_EQ(images.featureVolumes.size(), 2u);
  EXPECT_EQ(voxel(*images.featureVolumes[0], 1, 1, 1), 3.0f);
  EXPECT_EQ(images.maskImage, nullptr);
  // Zeroes the loaded copy; the next load must still give 9, which shows that images are not
  // shared between loads.
  images.featureVolumes[1]->FillBuffer(0.0f);
  std::ostringstream again;
  auto second = mend::loadFeatureVolumes({ dir.file("shared.nii") }, 7, *host, again);
  EXPECT_EQ(voxel(*second[0], 0, 0, 0), 9.0f);
}

// An empty pattern list is valid: the count 0 is printed and the mask is still loaded, with its
// file name on the line after the count. Label 3 becomes 0003 in the pattern.
TEST_F(LabelImagesOnDisk, NoFeatureImagesPrintsTheZeroCount)
{
  std::ostringstream out;
  auto reader = mend::VolumeReader::New();
  auto images = mend::loadLabelImages({}, true, dir.file("mask%04d.nii.gz"), 3, reader, *host, out);
  EXPECT_EQ(out.str(), "0\n" + dir.file("mask0003.nii.gz") + "\n");
  ASSERT_NE(images.maskImage, nullptr);
  EXPECT_EQ(voxel(*images.maskImage, 0, 0, 0), 1.0f);
}

// Label 4 selects the files of the wrong size. The whole message is compared, so file name, order
// of the sizes and wording are all fixed by this test.
TEST_F(LabelImagesOnDisk, SizeMismatchesAreRefusedNamingFileAndSizes)
{
  std::ostringstream out;
  try
  {
    mend::loadFeatureVolumes({ dir.file("feature%d.nii.gz") }, 4, *host, out);
    // Reached only if the load did not throw; FAIL records the failure and leaves the test at
    // once.
    FAIL() << "accepted";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()),
              "feature image '" + dir.file("feature4.nii.gz") + "' is 4x5x7 but the segmentation is 4x5x6");
  }
  auto reader = mend::VolumeReader::New();
  try
  {
    mend::loadMaskImage(dir.file("mask%04d.nii.gz"), 4, reader, *host, out);
    FAIL() << "accepted";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()),
              "mask image '" + dir.file("mask0004.nii.gz") + "' is 5x5x6 but the segmentation is 4x5x6");
  }
}

// No file exists for label 5. The reader's own exception must come through, not a MendError, and
// the "loading" line is printed before the read, so the output names the file that failed.
TEST_F(LabelImagesOnDisk, MissingImagesThrowTheReadersException)
{
  std::ostringstream out;
  EXPECT_THROW(mend::loadFeatureVolumes({ dir.file("feature%d.nii.gz") }, 5, *host, out), itk::ExceptionObject);
  EXPECT_EQ(out.str(), "loading " + dir.file("feature5.nii.gz") + "\n");
  auto reader = mend::VolumeReader::New();
  EXPECT_THROW(mend::loadMaskImage(dir.file("mask%04d.nii.gz"), 5, reader, *host, out), itk::ExceptionObject);
}

// Reader and file name are the same in both calls and only the content changes, from 1 to 2. An
// ITK reader with an unchanged file name can hand back its earlier output, so the loader has to
// make it read again.
TEST_F(LabelImagesOnDisk, MaskIsReadAgainForEveryLabel)
{
  std::ostringstream out;
  auto reader = mend::VolumeReader::New();
  mend::loadMaskImage(dir.file("mask0003.nii.gz"), 1, reader, *host, out);
  writeImage(*createImage({ 4, 5, 6 }, 2.0f), dir.file("mask0003.nii.gz"));
  auto mask = mend::loadMaskImage(dir.file("mask0003.nii.gz"), 2, reader, *host, out);
  EXPECT_EQ(voxel(*mask, 0, 0, 0), 2.0f);
}

namespace
{

// Host 6x5x4 with label 2 on a 2x2x2 block at x, y, z = 2..3 (z = 1..2).
VolumePointer
blockHost()
{
  // The block is the host's only label, so the foreground and the region of label 2 are the same
  // voxels before and after dilation.
  auto host = createImage({ 6, 5, 4 }, 0.0f);
  for (long z = 1; z <= 2; ++z)
    for (long y = 2; y <= 3; ++y)
      for (long x = 2; x <= 3; ++x)
        setVoxel(*host, x, y, z, 2.0f);
  return host;
}

} // namespace

TEST(PrepareLabelRegion, LinesAndRegionWithoutMask)
{
  auto host = blockHost();
  // The region volumes start at 7 so that voxels the preparation fails to overwrite would show up
  // in the checks below.
  auto roi = createImage({ 6, 5, 4 }, 7.0f);
  auto foreground = createImage({ 6, 5, 4 }, 7.0f);
  mend::labelImages images;
  images.featureVolumes.push_back(createImage({ 6, 5, 4 }, 4.0f));
  const mend::sampleSettings settings = patchSettings(1, 0, 0, 1);
  std::ostringstream out;
  const auto preparation = mend::prepareLabelRegion(2, settings, *host, images, roi, foreground, out);
  // Grown by 1: x 1..4, y 1..4, z 0..3 (64 voxels); the margin keeps x 1..4.
  EXPECT_EQ(out.str(),
            "NFeature: 33\npreparing data...\ndilateR: 1\nmean intensity : sample #4:64\n"
            "center location: (2.5,2.5,1.5) feature #:33\n");
  EXPECT_EQ(preparation.roiVoxelCount, 64);
  EXPECT_EQ(preparation.NFeature, 33);
  // Voxel (1,1,0) is a corner of the grown block and x = 0 lies just outside it; the 0 there also
  // shows that the old 7 was cleared.
  EXPECT_EQ(voxel(*roi, 1, 1, 0), 1.0f);
  EXPECT_EQ(voxel(*roi, 0, 1, 0), 0.0f);
  // A voxel outside the foreground, centered all the same: 4 - 4 = 0.
  EXPECT_EQ(voxel(*images.featureVolumes[0], 0, 0, 0), 0.0f);
}

// Label 9 does not occur in the host, so any region found here must come from the mask. The same
// region volumes serve all three calls, which also shows that each call overwrites what the last
// one left.
TEST(PrepareLabelRegion, MaskRuleAndGivingUp)
{
  auto host = blockHost();
  auto roi = createImage({ 6, 5, 4 });
  auto foreground = createImage({ 6, 5, 4 });
  mend::labelImages images;
  images.maskImage = createImage({ 6, 5, 4 }, 0.0f);
  setVoxel(*images.maskImage, 4, 2, 1, 5.0f);
  mend::sampleSettings settings;
  std::ostringstream out;
  // dilateR 0: the mask voxel (4,2,1) lies outside the host foreground.
  auto preparation = mend::prepareLabelRegion(9, settings, *host, images, roi, foreground, out);
  // No "dilateR: " line because of the mask, no mean lines because there are no feature images,
  // and no center line because the label is given up.
  EXPECT_EQ(out.str(), "NFeature: 13\npreparing data...\n");
  EXPECT_EQ(preparation.roiVoxelCount, 0);
  // dilateR 1: the mask grown meets the grown foreground.
  settings.dilateR = 1;
  out.str("");
  preparation = mend::prepareLabelRegion(9, settings, *host, images, roi, foreground, out);
  // The grown mask covers x 3..5 and the grown foreground x 1..4, so they meet at x 3..4.
  EXPECT_GT(preparation.roiVoxelCount, 0);
  EXPECT_EQ(out.str().find("dilateR: "), std::string::npos);
  // A negative radius empties both region volumes.
  settings.dilateR = -1;
  // Without the mask the rule goes back to the label's own voxels, hence label 2 in the call
  // below.
  images.maskImage = nullptr;
  images.featureVolumes = { createImage({ 6, 5, 4 }, 1.0f) };
  out.str("");
  preparation = mend::prepareLabelRegion(2, settings, *host, images, roi, foreground, out);
  EXPECT_EQ(preparation.roiVoxelCount, 0);
  // Only the start of the output is compared, because the mean over an empty foreground is a NaN
  // whose printed form varies.
  EXPECT_EQ(out.str().rfind("NFeature: 17\npreparing data...\ndilateR: -1\nmean intensity : sample #", 0), 0u);
  // All 120 voxels (6 * 5 * 4) must be 0, though the call before had filled part of the volume.
  EXPECT_EQ(voxels(*roi), std::vector<float>(120, 0.0f));
}

// The second image is smaller than the first. A region remembered by the reader from the first
// would give a wrong size or a wrong voxel count; the right count is 4 * 5 * 6 = 120.
TEST_F(LabelImagesOnDisk, ReusedMaskReaderReadsImagesOfAnotherSizeWhole)
{
  std::ostringstream out;
  auto reader = mend::VolumeReader::New();
  auto otherHost = createImage({ 5, 5, 6 });
  auto mask = mend::loadMaskImage(dir.file("mask0004.nii.gz"), 4, reader, *otherHost, out);
  EXPECT_EQ(mend::sizeText(*mask), "5x5x6");
  mask = mend::loadMaskImage(dir.file("mask0003.nii.gz"), 3, reader, *host, out);
  EXPECT_EQ(mend::sizeText(*mask), "4x5x6");
  EXPECT_EQ(voxels(*mask).size(), 120u);
}

// labelMend and trainMend prepare a label through the box path; the plain
// rule (full-size region volumes, features centered in place) must give the
// same lines, region, center and, read through the means, the same feature
// values bit for bit, for every foreground rule, radius and patch margin.
TEST(PrepareLabelInBox, EqualsThePlainRuleOnRandomScenes)
{
  struct prepareCase
  {
    const char * name;
    int label;
    int dilateR;
    bool mask;
    std::array<int, 3> patch;
  };
  // The first four cases are expected to find a region. The last three must come out empty: no
  // such label, nothing left by a negative radius, and a patch radius of 5 in a width of 9, which
  // needs x of at least 5 and below 4.
  const std::vector<prepareCase> cases = {
    { "label voxels, radius 1", 2, 1, false, { 1, 1, 1 } },
    { "label voxels, radius 0, flat patch", 1, 0, false, { 2, 1, 0 } },
    { "mask, radius 2", 3, 2, true, { 1, 0, 2 } },
    { "mask, radius 0", 1, 0, true, { 0, 0, 0 } },
    { "label absent from the host", 7, 1, false, { 1, 1, 1 } },
    { "negative radius", 2, -1, false, { 1, 1, 1 } },
    { "patch wider than the volume", 2, 1, false, { 5, 1, 1 } },
  };
  // A fixed seed makes the scenes repeat from run to run. The generator is shared by all cases, so
  // adding or moving a case changes the scenes of those after it.
  std::mt19937 random(321);
  int withRegion = 0;
  for (const prepareCase & c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::array<unsigned, 3> size = { 9, 8, 7 };
    auto host = createImage(size, 0.0f);
    auto mask = createImage(size, 0.0f);
    auto feature = createImage(size, 0.0f);
    std::uniform_int_distribution<int> labelOf(0, 3);
    std::bernoulli_distribution marked(0.1);
    std::uniform_real_distribution<float> valueOf(-1000.0f, 1000.0f);
    const std::size_t count = host->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < count; ++i)
    {
      // One voxel in ten is marked, and a quarter of those draw label 0, so the host stays sparse
      // and dilation makes a real difference.
      host->GetBufferPointer()[i] = marked(random) ? static_cast<float>(labelOf(random)) : 0.0f;
      mask->GetBufferPointer()[i] = marked(random) ? 2.5f : 0.0f;
      feature->GetBufferPointer()[i] = valueOf(random);
    }
    mend::sampleSettings settings = patchSettings(c.patch[0], c.patch[1], c.patch[2], c.dilateR);

    mend::labelImages asRead;
    // The box path takes the images as read and must leave them so: the raw values are copied for
    // the plain path below and read again through the means at the end.
    asRead.featureVolumes = { feature };
    asRead.maskImage = c.mask ? mask : nullptr;
    mend::boxMask labelRoi, dilatedForeground;
    mend::labelRegionCache cache;
    std::ostringstream boxOut;
    const mend::boxPreparation box =
      mend::prepareLabelInBox(c.label, settings, *host, asRead, {}, false, labelRoi, dilatedForeground, cache, boxOut);

    mend::labelImages centered;
    // The plain rule centers in place, so it needs its own copy; sharing the buffer would subtract
    // the mean twice on the other side.
    auto copy = createImage(size, 0.0f);
    std::copy(feature->GetBufferPointer(), feature->GetBufferPointer() + count, copy->GetBufferPointer());
    centered.featureVolumes = { copy };
    centered.maskImage = asRead.maskImage;
    auto roi = createImage(size), foreground = createImage(size);
    std::ostringstream plainOut;
    const mend::labelPreparation plain =
      mend::prepareLabelRegion(c.label, settings, *host, centered, roi, foreground, plainOut);

    // The text includes the mean and the count of each feature, so a different mean shows here
    // first, down to the printed digits.
    EXPECT_EQ(boxOut.str(), plainOut.str());
    EXPECT_EQ(box.NFeature, plain.NFeature);
    // Stops the test on a mismatch, since the comparisons below make sense only if both paths
    // found the same region.
    ASSERT_EQ(box.roiVoxelCount, plain.roiVoxelCount);
    EXPECT_EQ(box.regionOffsets, mend::regionOfInterestOffsets(*roi, *foreground, settings));
    // A label that is given up has no voxels to build feature vectors for; the lines, count and
    // offsets have been compared by now.
    if (plain.roiVoxelCount == 0)
    {
      continue;
    }
    ++withRegion;
    // Compares bytes rather than values, so that even 0.0 and -0.0 count as different.
    EXPECT_EQ(std::memcmp(box.centerLocation.data(), plain.centerLocation.data(), sizeof(plain.centerLocation)), 0);
    // One builder gets the raw images with their means, the other the images already centered.
    // They agree only if subtracting the mean on reading rounds to float just as the in-place
    // centering does.
    const mend::featureVectorBuilder fromMeans(
      *host, asRead.featureVolumes, box.featureMeans, settings, box.centerLocation);
    const mend::featureVectorBuilder fromCentered(*host, centered.featureVolumes, settings, plain.centerLocation);
    std::vector<double> a(static_cast<std::size_t>(fromMeans.NFeature()));
    std::vector<double> b(a.size());
    // The offsets of the box path serve both builders, as they were found equal to the plain
    // rule's above.
    for (const std::int64_t offset : box.regionOffsets)
    {
      fromMeans.fill(offset, a.data());
      fromCentered.fill(offset, b.data());
      // Stops at the first voxel that differs and prints its offset.
      ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << offset;
    }
  }
  // The comparison has power only where regions are not empty.
  EXPECT_EQ(withRegion, 4);
}
