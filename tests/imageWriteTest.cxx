// Writing images completely or not at all (writeVolumeCompletely of
// common/imageFiles.h): every format reads back, and a failed write, a full
// disk included, leaves nothing behind.
#include "common/imageFiles.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <vector>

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

namespace
{

// A 100 KB tmpfs, when this process may mount one; "" otherwise.
class smallDisk
{
public:
  smallDisk()
  {
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=100k") == 0)
    {
      mounted_ = true;
    }
  }
  ~smallDisk()
  {
    if (mounted_)
    {
      umount(dir_.path().c_str());
    }
  }
  smallDisk(const smallDisk &) = delete;
  smallDisk & operator=(const smallDisk &) = delete;
  bool mounted() const { return mounted_; }
  std::string file(const std::string & name) const { return dir_.file(name); }
  const std::string & path() const { return dir_.path(); }

private:
  tempDir dir_;
  bool mounted_ = false;
};

} // namespace

TEST(CheckedWrites, AFullDiskFailsOnOneLineAndLeavesNothing)
{
  smallDisk disk;
  if (!disk.mounted())
  {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full-disk case is not tested";
  }
  tempDir dir;
  // 64x64x16 floats: 256 KB of voxels, more than the disk holds even compressed (noise).
  auto image = createImage({ 64, 64, 16 });
  std::uint32_t seed = 1;
  auto * buffer = image->GetBufferPointer();
  for (std::size_t i = 0; i < image->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
  {
    seed = seed * 1664525u + 1013904223u;
    buffer[i] = static_cast<float>(seed >> 8);
  }
  writeImage(*image, dir.file("image.nii.gz"));
  writeImage(*createImage({ 64, 64, 16 }, 1.0f), dir.file("seg.nii.gz"));
  for (const char * name : { "out.nii", "out.nii.gz", "out.hdr", "out.img.gz", "out.mhd", "out.nhdr", "out.nrrd" })
  {
    const std::string output = disk.file(name);
    const runResult norm = runTool("normMend", { dir.file("image.nii.gz"), dir.file("seg.nii.gz"), output });
    EXPECT_EQ(norm.exitCode, 1) << name;
    EXPECT_EQ(norm.err.rfind("normMend: cannot write image file '" + output + "'", 0), 0u) << norm.err;
    EXPECT_EQ(splitLines(norm.err).size(), 1u) << norm.err;
    // Neither file of a pair, no temporary.
    EXPECT_TRUE(std::filesystem::is_empty(disk.path())) << name;
  }
  // The single-file formats say why.
  const runResult norm =
    runTool("normMend", { dir.file("image.nii.gz"), dir.file("seg.nii.gz"), disk.file("out.nii") });
  EXPECT_EQ(norm.err,
            "normMend: cannot write image file '" + disk.file("out.nii") +
              "': the written file is incomplete or damaged (is the disk full?)\n");
}

TEST(CheckedWrites, TwoFileFormatsReadBackAndLeaveNoTemporaries)
{
  tempDir dir;
  auto image = createImage({ 3, 4, 5 }, 2.5f, { 0.5, 1.0, 2.0 }, { -1.0, 2.0, 3.0 });
  setVoxel(*image, 1, 2, 3, 7.0f);
  for (const char * name : { "pair.hdr", "pairz.img.gz", "meta.mhd", "detached.nhdr" })
  {
    expectWrittenAndReadBack(image, dir.file(name));
  }
  EXPECT_EQ(partFilesIn(dir.path()), std::vector<std::string>());
}
