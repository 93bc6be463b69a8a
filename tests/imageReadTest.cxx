// Reading a volume: the one-pass read of float NIfTI files and ITK's own
// read of the others give the same image as the library's reader.
#include "common/imageFiles.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// The image as ITK's own reader gives it, with no check before.
mend::VolumePointer
readByLibrary(const std::string & fileName)
{
  auto reader = mend::VolumeReader::New();
  reader->SetFileName(fileName);
  reader->Update();
  return reader->GetOutput();
}

void
expectSameImage(const mend::Volume & read, const mend::Volume & library, const std::string & name)
{
  EXPECT_EQ(read.GetLargestPossibleRegion(), library.GetLargestPossibleRegion()) << name;
  EXPECT_EQ(read.GetBufferedRegion(), library.GetBufferedRegion()) << name;
  EXPECT_EQ(read.GetSpacing(), library.GetSpacing()) << name;
  EXPECT_EQ(read.GetOrigin(), library.GetOrigin()) << name;
  EXPECT_EQ(read.GetDirection(), library.GetDirection()) << name;
  const std::size_t bytes = library.GetBufferedRegion().GetNumberOfPixels() * sizeof(float);
  ASSERT_EQ(read.GetBufferedRegion().GetNumberOfPixels() * sizeof(float), bytes) << name;
  EXPECT_EQ(std::memcmp(read.GetBufferPointer(), library.GetBufferPointer(), bytes), 0) << name;
}

} // namespace

// Float NIfTI files are read in one pass (the check's decompression fills the
// image); every voxel, value and geometry must be what ITK's reader gives,
// which turns NaN and infinities into 0. Scaled or other voxel types take
// the library's own read.
TEST(ImageRead, EveryFileGivesTheImageOfTheImageLibrary)
{
  tempDir dir;
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = { 1.5f,  -0.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e-40f,
                                      3e38f, -7.25f };
  auto image = createImage({ 5, 4, 3 });
  float * voxels = image->GetBufferPointer();
  for (std::size_t i = 0; i < 60; ++i)
  {
    voxels[i] = values[i % values.size()] * (i % 3 == 0 ? 1.0f : 0.5f);
  }
  mend::Volume::SpacingType spacing;
  spacing[0] = 0.9;
  spacing[1] = 1.1;
  spacing[2] = 2.0;
  image->SetSpacing(spacing);
  mend::Volume::PointType origin;
  origin[0] = -10.0;
  origin[1] = 5.0;
  origin[2] = 3.5;
  image->SetOrigin(origin);
  mend::Volume::DirectionType direction;
  direction.Fill(0.0);
  direction(0, 1) = 1.0;
  direction(1, 0) = -1.0;
  direction(2, 2) = 1.0;
  image->SetDirection(direction);
  writeImage(*image, dir.file("floats.nii.gz"));
  writeImage(*image, dir.file("floats.nii"));
  // A scale factor of 2 in the header (bytes 112..115 of a NIfTI-1 header).
  std::string scaled = readBytes(dir.file("floats.nii"));
  const float two = 2.0f;
  std::memcpy(&scaled[112], &two, sizeof two);
  writeBytes(dir.file("scaled.nii"), scaled);
  // Voxels that start 16 bytes after the usual offset of 352.
  std::string later = readBytes(dir.file("floats.nii"));
  const float offset = 368.0f;
  std::memcpy(&later[108], &offset, sizeof offset);
  later.insert(352, std::string(16, '\0'));
  writeBytes(dir.file("later.nii"), later);
  using ShortImage = itk::Image<short, 3>;
  auto shorts = ShortImage::New();
  shorts->SetRegions(image->GetLargestPossibleRegion());
  shorts->Allocate();
  for (std::size_t i = 0; i < 60; ++i)
  {
    shorts->GetBufferPointer()[i] = static_cast<short>(i * 37 - 900);
  }
  auto shortWriter = itk::ImageFileWriter<ShortImage>::New();
  shortWriter->SetInput(shorts);
  shortWriter->SetFileName(dir.file("shorts.nii.gz"));
  shortWriter->Update();
  writeImage(*createImage({ 2, 7, 1 }, 4.0f), dir.file("small.nii.gz"));

  auto reused = mend::VolumeReader::New();
  for (const char * name :
       { "floats.nii.gz", "floats.nii", "scaled.nii", "later.nii", "shorts.nii.gz", "small.nii.gz", "floats.nii" })
  {
    const std::string file = dir.file(name);
    const mend::VolumePointer library = readByLibrary(file);
    expectSameImage(*mend::readVolume(file), *library, name);
    // A reader used before for an image of another size reads this one whole.
    mend::readVolumeWith(reused, file);
    expectSameImage(*reused->GetOutput(), *library, std::string(name) + " (reused reader)");
  }
}
