// Shared pieces: complete-or-nothing writing and the parallel loop.
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include "itkSingleton.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <stdexcept>

using namespace mendTest;

TEST(VolumeWrite, WritesCompleteFileAndLeavesNoTemporary)
{
  tempDir dir;
  auto image = createImage({ 3, 4, 5 }, 2.5f, { 0.5, 1.0, 2.0 }, { -1.0, 2.0, 3.0 });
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
  EXPECT_THROW(mend::writeVolumeCompletely(writer, image, dir.file("missing/out.nii.gz")), itk::ExceptionObject);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(VolumeSize, MismatchNamesFileAndBothSizes)
{
  auto host = createImage({ 4, 5, 6 });
  auto other = createImage({ 4, 5, 7 });
  try
  {
    mend::requireSameSize(*other, "feature image", "f.nii", *host);
    FAIL() << "no error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_STREQ(error.what(), "feature image 'f.nii' is 4x5x7 but the segmentation is 4x5x6");
  }
  EXPECT_NO_THROW(mend::requireSameSize(*host, "feature image", "f.nii", *createImage({ 4, 5, 6 })));
}

TEST(VolumeSize, RegionTextNamesAStartOnlyWhereThereIsOne)
{
  mend::Volume::RegionType region;
  region.SetSize({ { 4, 5, 6 } });
  EXPECT_EQ(mend::regionText(region), "4x5x6");
  region.SetIndex({ { 0, -2, 3 } });
  EXPECT_EQ(mend::regionText(region), "4x5x6 starting at (0,-2,3)");
  // The size messages of files name sizes only, wherever the image starts.
  auto image = mend::Volume::New();
  image->SetRegions(region);
  EXPECT_EQ(mend::sizeText(*image), "4x5x6");
}

TEST(ParallelChunks, CoversRangeOnceAndRethrowsLowestFailure)
{
  for (std::size_t count : { 0u, 1u, 7u, 1000u })
  {
    std::vector<std::atomic<int>> hits(count);
    mend::parallelChunks(count,
                         [&](std::size_t first, std::size_t last)
                         {
                           for (std::size_t i = first; i < last; ++i)
                           {
                             ++hits[i];
                           }
                         });
    for (std::size_t i = 0; i < count; ++i)
    {
      EXPECT_EQ(hits[i], 1) << i;
    }
  }
  try
  {
    mend::parallelChunks(
      100, [](std::size_t first, std::size_t) { throw std::runtime_error("chunk " + std::to_string(first)); });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error & error)
  {
    EXPECT_STREQ(error.what(), "chunk 0");
  }
}

// ctest runs every case in a process of its own, so the loop below is the first
// thing here to touch ITK; workers reading images must find its globals made.
TEST(ParallelChunks, MakesItkGlobalsBeforeWorkersStart)
{
  std::vector<std::string> missing;
  std::mutex lock;
  mend::parallelChunks(
    8,
    [&](std::size_t, std::size_t)
    {
      for (const char * name : { "GlobalReleaseDataFlag", "GlobalWarningDisplay", "DefaultDoublePrecision" })
      {
        if (itk::SingletonIndex::GetInstance()->GetGlobalInstance<void>(name) == nullptr)
        {
          const std::lock_guard<std::mutex> guard(lock);
          missing.emplace_back(name);
        }
      }
    });
  EXPECT_EQ(missing, std::vector<std::string>{});
}
