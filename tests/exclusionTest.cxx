// Exclusion volumes: loaded per label, copied by buffer order, refused when
// their size differs from the segmentation's.
#include "driver/exclusion.h"
#include "common/mendError.h"
#include "runFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace mendTest;

namespace
{

// A volume that already holds values from an earlier label, so a load that
// forgets a voxel shows.
VolumePointer
usedExclusionVolume(const std::array<unsigned, 3> & size)
{
  return createImage(size, 7.0f);
}

TEST(ExclusionVolume, WithoutFileEveryVoxelIsZeroAndNothingIsPrinted)
{
  tempDir dir;
  auto reader = mend::VolumeReader::New();
  auto volume = usedExclusionVolume({ 3, 2, 2 });
  // Label 2 has an entry, label 3 an empty name; neither applies to label 1,
  // and the empty name must not be opened.
  const std::map<int, std::string> files = { { 2, dir.file("absent.nii") }, { 3, "" } };
  for (int label : { 1, 3, -1 })
  {
    std::ostringstream out;
    mend::loadExclusionVolume(label, files, reader, volume, out);
    EXPECT_EQ(out.str(), "") << label;
    EXPECT_EQ(voxels(*volume), std::vector<float>(12, 0.0f)) << label;
    volume->FillBuffer(7.0f);
  }
}

TEST(ExclusionVolume, CopiesValuesUnchangedByBufferPosition)
{
  tempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> values = { 0.0f, 1.0f, 255.0f, -1.0f, nan, 0.5f, 0.0f, -0.0f, 1e-30f, 3.0f, 0.0f, 2.0f };
  // The file's spacing, origin and direction differ from the volume's: only
  // the buffer position pairs voxels. NRRD, because ITK's NIfTI reader turns
  // NaN voxels into 0.
  auto image = createHostImage({ 3, 2, 2 }, values);
  const std::string fileName = dir.file("exclude.nrrd");
  writeImage(*image, fileName);

  auto reader = mend::VolumeReader::New();
  auto volume = usedExclusionVolume({ 3, 2, 2 });
  std::ostringstream out;
  mend::loadExclusionVolume(4, { { 4, fileName } }, reader, volume, out);
  EXPECT_EQ(out.str(), "using exclusion mask: " + fileName + "\n");
  const std::vector<float> copied = voxels(*volume);
  ASSERT_EQ(copied.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    if (std::isnan(values[i]))
    {
      EXPECT_TRUE(std::isnan(copied[i])) << i;
    }
    else
    {
      EXPECT_EQ(copied[i], values[i]) << i;
    }
  }
  EXPECT_EQ(volume->GetSpacing()[0], 1.0) << "the volume keeps its own geometry";
}

TEST(ExclusionVolume, SameFileForTwoLabelsIsReadAndAnnouncedForEach)
{
  tempDir dir;
  const std::string fileName = dir.file("both.nii");
  writeImage(*createImage({ 2, 2, 1 }, 1.0f), fileName);
  auto reader = mend::VolumeReader::New();
  auto volume = usedExclusionVolume({ 2, 2, 1 });
  std::ostringstream out;
  const std::map<int, std::string> files = { { 1, fileName }, { 2, fileName } };
  for (int label = 0; label <= 2; ++label)
  {
    mend::loadExclusionVolume(label, files, reader, volume, out);
    EXPECT_EQ(voxels(*volume), std::vector<float>(4, label == 0 ? 0.0f : 1.0f)) << label;
  }
  EXPECT_EQ(out.str(), "using exclusion mask: " + fileName + "\nusing exclusion mask: " + fileName + "\n");
}

TEST(ExclusionVolume, ReusedReaderFollowsEachImageSize)
{
  // One reader serves every label; an image smaller or larger than the one
  // before must be read whole, not through the earlier requested region.
  tempDir dir;
  const std::string large = dir.file("large.nii.gz");
  const std::string small = dir.file("small.nii.gz");
  writeImage(*createImage({ 4, 3, 2 }, 5.0f), large);
  writeImage(*createImage({ 2, 2, 2 }, 6.0f), small);
  auto reader = mend::VolumeReader::New();
  auto largeVolume = usedExclusionVolume({ 4, 3, 2 });
  auto smallVolume = usedExclusionVolume({ 2, 2, 2 });
  std::ostringstream out;
  mend::loadExclusionVolume(1, { { 1, large } }, reader, largeVolume, out);
  mend::loadExclusionVolume(1, { { 1, small } }, reader, smallVolume, out);
  EXPECT_EQ(voxels(*smallVolume), std::vector<float>(8, 6.0f));
  mend::loadExclusionVolume(1, { { 1, large } }, reader, largeVolume, out);
  EXPECT_EQ(voxels(*largeVolume), std::vector<float>(24, 5.0f));
}

TEST(ExclusionVolume, ImageOfOtherSizeIsRefusedWithBothSizes)
{
  tempDir dir;
  const std::string fileName = dir.file("wrong.nii");
  writeImage(*createImage({ 3, 2, 3 }, 1.0f), fileName);
  auto reader = mend::VolumeReader::New();
  auto volume = usedExclusionVolume({ 3, 2, 2 });
  std::ostringstream out;
  try
  {
    mend::loadExclusionVolume(0, { { 0, fileName } }, reader, volume, out);
    FAIL() << "no error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()), "exclusion image '" + fileName + "' is 3x2x3 but the segmentation is 3x2x2");
  }
  EXPECT_EQ(out.str(), "") << "a refused image is not announced as used";
}

TEST(ExclusionVolume, UnreadableFileThrowsTheImageLibraryError)
{
  tempDir dir;
  const std::string garbage = dir.file("garbage.nii");
  writeTextFile(garbage, "not an image");
  auto reader = mend::VolumeReader::New();
  auto volume = usedExclusionVolume({ 2, 2, 2 });
  for (const std::string & fileName : { dir.file("missing.nii.gz"), garbage })
  {
    std::ostringstream out;
    EXPECT_THROW(mend::loadExclusionVolume(3, { { 3, fileName } }, reader, volume, out), itk::ExceptionObject)
      << fileName;
    EXPECT_EQ(out.str(), "") << "the line comes only after a successful read";
  }
}

} // namespace
