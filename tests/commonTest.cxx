// Complete-or-nothing writing of images (writeVolumeCompletely of
// common/imageFiles.h).
#include "common/imageFiles.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace mendTest;

TEST(VolumeWrite, WritesCompleteFileAndLeavesNoTemporary)
{
  tempDir dir;
  auto image = createImage({ 3, 4, 5 }, 2.5f, { 0.5, 1.0, 2.0 }, { -1.0, 2.0, 3.0 });
  // The endings cover NIfTI, NRRD and both MetaImage forms. An .mhd keeps its voxels in a second
  // file, so two names have to come out right there.
  for (const char * name : { "out.nii.gz", "out.nii", "out.nrrd", "out.mha", "out.mhd" })
  {
    expectWrittenAndReadBack(image, dir.file(name));
  }
  EXPECT_EQ(partFilesIn(dir.path()), std::vector<std::string>());
}

TEST(VolumeWrite, FailedWriteLeavesNothingBehind)
{
  tempDir dir;
  auto image = createImage({ 2, 2, 2 });
  auto writer = mend::VolumeWriter::New();
  // The folder "missing" is not created beforehand, so the write must fail; the emptiness check
  // below also covers that folder.
  EXPECT_THROW(mend::writeVolumeCompletely(writer, image, dir.file("missing/out.nii.gz")), itk::ExceptionObject);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
