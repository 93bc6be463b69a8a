// Writing images completely or not at all (writeVolumeCompletely of
// common/imageFiles.h, and qcMend's PNG pictures): every format reads back, a
// failed write, a full disk included, leaves nothing behind, and two writers of
// one two-file output leave one's pair whole.
#include "common/imageFiles.h"
#include "qc/montage.h"
#include "testSupport.h"

#include "itkImageFileWriter.h"
#include "itkPNGImageIO.h"
#include "itkRGBPixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// Two labelMend runs writing one two-file output at the same moment, round
// after round: the pair read back is always one run's whole output, never one
// run's header with the other's voxels. The hosts differ in size, so that
// their headers differ too.
TEST(CheckedWrites, TwoRunsWritingOnePairLeaveOneRunsPair)
{
  tempDir dir;
  writeImage(*createImage({ 6, 5, 4 }), dir.file("a.nii"));
  writeImage(*createImage({ 7, 5, 4 }), dir.file("b.nii"));
  const std::string noModels = dir.file("none/m");
  const struct
  {
    const char * header;
    const char * data;
  } formats[] = { { "out.hdr", "out.img" }, { "out.mhd", "out.raw" } };
  for (const auto & format : formats)
  {
    // Each run's pair alone, under the same name (a MetaImage header names its data file).
    std::vector<std::string> pairs;
    for (const char * host : { "a.nii", "b.nii" })
    {
      const std::string folder = dir.file(std::string("alone-") + host + "-" + format.header);
      std::filesystem::create_directory(folder);
      const runResult alone = runTool("labelMend", { dir.file(host), noModels, folder + "/" + format.header });
      ASSERT_EQ(alone.exitCode, 0) << alone.out << alone.err;
      pairs.push_back(readBytes(folder + "/" + format.header) + "|" + readBytes(folder + "/" + format.data));
    }
    ASSERT_NE(pairs[0], pairs[1]);
    const std::string folder = dir.file(std::string("both-") + format.header);
    std::filesystem::create_directory(folder);
    const std::string output = folder + "/" + format.header;
    int mixed = 0;
    for (int round = 0; round < 30; ++round)
    {
      const runResult both = runProgram("/bin/sh",
                                        { "-c",
                                          "\"$0\" \"$1\" \"$3\" \"$4\" >/dev/null 2>&1 & "
                                          "\"$0\" \"$2\" \"$3\" \"$4\" >/dev/null 2>&1 & wait",
                                          toolPath("labelMend"),
                                          dir.file("a.nii"),
                                          dir.file("b.nii"),
                                          noModels,
                                          output });
      ASSERT_EQ(both.exitCode, 0) << both.err;
      const std::string pair = readBytes(output) + "|" + readBytes(folder + "/" + format.data);
      mixed += pair != pairs[0] && pair != pairs[1] ? 1 : 0;
    }
    EXPECT_EQ(mixed, 0) << format.header << ": rounds of 30 that left one run's header with the other's data";
    // Neither temporary files nor the lock.
    std::vector<std::string> left;
    for (const auto & entry : std::filesystem::directory_iterator(folder))
    {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{ format.header, format.data }));
  }
}

// qcMend's picture on a disk that fills: one line naming the reason, exit 1,
// and nothing under the name (ITK's PNG writer renamed a cut file into place,
// or crashed). A disk full to the last byte, and one with a page left, which
// fills halfway through the picture.
TEST(CheckedWrites, APictureOnAFullDiskFailsOnOneLineAndLeavesNothing)
{
  smallDisk disk;
  if (!disk.mounted())
  {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full-disk case is not tested";
  }
  tempDir dir;
  // Noise, so that the picture is larger than a page however it is compressed.
  auto image = createImage({ 64, 64, 8 });
  std::uint32_t seed = 1;
  auto * buffer = image->GetBufferPointer();
  for (std::size_t i = 0; i < image->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
  {
    seed = seed * 1664525u + 1013904223u;
    buffer[i] = static_cast<float>(seed >> 8);
  }
  // Label 1 everywhere, so that the views show the whole image.
  writeImage(*image, dir.file("image.nii.gz"));
  writeImage(*createImage({ 64, 64, 8 }, 1.0f), dir.file("host.nii.gz"));
  const std::string output = disk.file("p.png");
  for (const long leftBytes : { 0L, 4096L })
  {
    // Fill the disk, then give back what is to be left.
    const std::string filler = disk.file("filler");
    std::FILE * file = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string page(4096, 'f');
    long written = 0;
    while (std::fwrite(page.data(), 1, page.size(), file) == page.size() && std::fflush(file) == 0)
    {
      written += static_cast<long>(page.size());
    }
    std::fclose(file);
    std::filesystem::resize_file(filler, static_cast<std::uintmax_t>(written - leftBytes));
    const runResult run = runTool("qcMend",
                                  { "picture",
                                    dir.file("image.nii.gz"),
                                    dir.file("host.nii.gz"),
                                    dir.file("host.nii.gz"),
                                    output,
                                    "--size",
                                    "256" });
    EXPECT_EQ(run.exitCode, 1) << leftBytes << " bytes left: " << run.err;
    EXPECT_EQ(run.err, "qcMend: cannot write '" + output + "': No space left on device\n") << leftBytes;
    EXPECT_FALSE(fileExists(output)) << leftBytes;
    EXPECT_EQ(partFilesIn(disk.path()), std::vector<std::string>()) << leftBytes;
    std::filesystem::remove(filler);
  }
}

// The pictures are the bytes ITK's PNG writer gave for them, which qcMend
// used before: the same chunks, filters and compression.
TEST(CheckedWrites, PicturesAreTheBytesOfItksPngWriter)
{
  tempDir dir;
  mend::rgbPicture picture;
  picture.width = 37;
  picture.height = 23;
  std::uint32_t seed = 7;
  for (int y = 0; y < picture.height; ++y)
  {
    for (int x = 0; x < picture.width; ++x)
    {
      // Flat parts, gradients and noise, so that libpng picks different row filters.
      seed = seed * 1664525u + 1013904223u;
      const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 24);
      picture.rgb.push_back(y < 8 ? 40 : noise);
      picture.rgb.push_back(static_cast<std::uint8_t>(x * 6));
      picture.rgb.push_back(static_cast<std::uint8_t>(y > 15 ? noise : y * 10));
    }
  }
  mend::writePng(picture, dir.file("ours.png"));

  using pixelType = itk::RGBPixel<unsigned char>;
  using pictureImage = itk::Image<pixelType, 2>;
  auto image = pictureImage::New();
  pictureImage::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(picture.width);
  size[1] = static_cast<itk::SizeValueType>(picture.height);
  image->SetRegions(pictureImage::RegionType(size));
  image->Allocate();
  for (std::size_t i = 0; i < static_cast<std::size_t>(picture.width * picture.height); ++i)
  {
    image->GetBufferPointer()[i].Set(picture.rgb[3 * i], picture.rgb[3 * i + 1], picture.rgb[3 * i + 2]);
  }
  auto writer = itk::ImageFileWriter<pictureImage>::New();
  writer->SetImageIO(itk::PNGImageIO::New());
  writer->SetFileName(dir.file("itk.png"));
  writer->SetInput(image);
  writer->Update();
  EXPECT_TRUE(readBytes(dir.file("ours.png")) == readBytes(dir.file("itk.png")));
}
