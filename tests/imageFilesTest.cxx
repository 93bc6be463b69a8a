// Image files that are whole, or refused: damaged, cut and odd images in
// every program, files that cannot be opened, grids too large for memory,
// and output names refused before any work.
#include "common/imageFiles.h"
#include "runFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include "itkRGBPixel.h"
#include "itkVectorImage.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

using namespace mendTest;

namespace
{

template<typename T>
void
put(std::string & bytes, std::size_t at, T value)
{
  bytes.replace(at, sizeof value, reinterpret_cast<const char *>(&value), sizeof value);
}

template<typename Image>
void
writeItkImage(Image * image, const std::string & fileName)
{
  auto writer = itk::ImageFileWriter<Image>::New();
  writer->SetFileName(fileName);
  writer->SetInput(image);
  writer->Update();
}

template<unsigned Dimension, typename Pixel = float>
void
writeGrid(const std::array<unsigned, Dimension> & size, const std::string & fileName)
{
  using Image = itk::Image<Pixel, Dimension>;
  auto image = Image::New();
  typename Image::RegionType region;
  typename Image::SizeType itkSize;
  for (unsigned d = 0; d < Dimension; ++d)
  {
    itkSize[d] = size[d];
  }
  region.SetSize(itkSize);
  image->SetRegions(region);
  image->Allocate();
  image->FillBuffer(Pixel());
  writeItkImage(image.GetPointer(), fileName);
}

// The damaged and odd images, made from a whole 4x3x2 float image of 1s
// (a 352-byte header and 96 bytes of voxels); each with the fault every
// program reports after the file's name.
struct badImage
{
  const char * name;
  std::function<void(const std::string & good, const std::string & fileName)> make;
  std::string fault;
};

const std::string plainNii = "good.nii";

std::vector<badImage>
badImages()
{
  auto fromPlain = [](std::function<std::string(std::string)> change)
  {
    return [change](const std::string & dir, const std::string & fileName)
    { writeBytes(fileName, change(readBytes(dir + "/" + plainNii))); };
  };
  auto fromGzip = [](std::function<std::string(std::string)> change)
  {
    return [change](const std::string & dir, const std::string & fileName)
    { writeBytes(fileName, change(gzipMember(readBytes(dir + "/" + plainNii)))); };
  };
  const std::string shortFile =
    "is damaged: the file holds 400 bytes but its header needs 448 (the voxels start at byte 352)";
  return {
    { "cut.nii", fromPlain([](std::string b) { return b.substr(0, 400); }), shortFile },
    { "header-only.nii",
      fromPlain([](std::string b) { return b.substr(0, 352); }),
      "is damaged: the file holds 352 bytes but its header needs 448 (the voxels start at byte 352)" },
    { "cut-in-header.nii",
      fromPlain([](std::string b) { return b.substr(0, 200); }),
      "is damaged: the file ends inside its header" },
    { "offset-past-end.nii",
      fromPlain(
        [](std::string b)
        {
          put<float>(b, 108, 5000.0f);
          return b;
        }),
      "is damaged: the file holds 448 bytes but its header needs 5096 (the voxels start at byte 5000)" },
    { "dim3-zero.nii",
      fromPlain(
        [](std::string b)
        {
          put<std::int16_t>(b, 46, 0);
          return b;
        }),
      "is damaged: its header gives dim[3] = 0 (every axis needs at least 1 voxel)" },
    { "dim3-negative.nii",
      fromPlain(
        [](std::string b)
        {
          put<std::int16_t>(b, 46, -5);
          return b;
        }),
      "is damaged: its header gives dim[3] = -5 (every axis needs at least 1 voxel)" },
    { "dim0-nine.nii",
      fromPlain(
        [](std::string b)
        {
          put<std::int16_t>(b, 40, 9);
          return b;
        }),
      "is damaged: its header gives dim[0] = 9 (the number of axes, 1 to 7)" },
    // A damaged PNG: libpng aborts the process on it, so the programs'
    // readers must not know PNG at all (qcMend writes its pictures by hand).
    { "png-inside.nii",
      fromPlain(
        [](std::string)
        {
          std::string png("\x89PNG\r\n\x1a\n\x1b\x02", 10);
          return png + std::string(64, '\0');
        }),
      "is not an image file that can be read" },
    // A NaN or infinity in the spacing or orientation aborted ITK's reader
    // (inside its matrix decomposition): the whole program, with no message.
    { "nan-sform.nii",
      fromPlain(
        [](std::string b)
        {
          put<std::int16_t>(b, 254, 1);
          put<float>(b, 280, std::numeric_limits<float>::quiet_NaN());
          return b;
        }),
      "is damaged: its header's voxel spacing or orientation is not a finite number" },
    // The NIfTI library reads any version digit in the magic; a NaN there
    // made ITK's decomposition loop for ever.
    { "nan-sform-other-magic.nii",
      fromPlain(
        [](std::string b)
        {
          b.replace(344, 4, std::string("n+2\0", 4));
          put<std::int16_t>(b, 254, 36);
          put<float>(b, 316, std::numeric_limits<float>::quiet_NaN());
          return b;
        }),
      "is damaged: its header's voxel spacing or orientation is not a finite number" },
    { "inf-quaternion.nii",
      fromPlain(
        [](std::string b)
        {
          put<std::int16_t>(b, 252, 1);
          put<float>(b, 260, std::numeric_limits<float>::infinity());
          return b;
        }),
      "is damaged: its header's voxel spacing or orientation is not a finite number" },
    { "inf-spacing.nii",
      fromPlain(
        [](std::string b)
        {
          put<float>(b, 84, std::numeric_limits<float>::infinity());
          return b;
        }),
      "is damaged: its header's voxel spacing or orientation is not a finite number" },
    // A tiny file that claims a huge grid is refused by its size alone, at once.
    { "huge-grid.nii",
      fromPlain(
        [](std::string b)
        {
          put<std::int16_t>(b, 42, 1500);
          put<std::int16_t>(b, 44, 1500);
          put<std::int16_t>(b, 46, 1500);
          return b;
        }),
      "is damaged: the file holds 448 bytes but its header needs 13500000352 (the voxels start at byte 352)" },
    // The header in the other byte order is read in that order.
    { "big-endian-cut.nii",
      fromPlain(
        [](std::string b)
        {
          auto swapAt = [&](std::size_t at, std::size_t n) {
            std::reverse(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
          };
          swapAt(0, 4);
          for (std::size_t i = 0; i < 8; ++i)
          {
            swapAt(40 + 2 * i, 2);
          }
          swapAt(70, 2);
          swapAt(72, 2);
          swapAt(108, 4);
          return b.substr(0, 400);
        }),
      shortFile },
    { "cut.nii.gz",
      fromGzip([](std::string b) { return b.substr(0, b.size() / 2); }),
      "is damaged: the compressed data end before the image does" },
    { "flipped.nii.gz",
      fromGzip(
        [](std::string b)
        {
          b[12] = static_cast<char>(b[12] ^ 0x5a);
          b[13] = static_cast<char>(b[13] ^ 0xff);
          return b;
        }),
      "" },
    { "wrong-crc.nii.gz",
      fromGzip(
        [](std::string b)
        {
          b[b.size() - 6] = static_cast<char>(b[b.size() - 6] ^ 1);
          return b;
        }),
      "is damaged: the compressed data fail their CRC check" },
    { "wrong-length.nii.gz",
      fromGzip(
        [](std::string b)
        {
          b[b.size() - 4] = static_cast<char>(b[b.size() - 4] ^ 1);
          return b;
        }),
      "is damaged: the compressed data fail their length check" },
    { "trailing.nii.gz",
      fromGzip([](std::string b) { return b + "trailing bytes"; }),
      "is damaged: other data follow the compressed image" },
    { "whole-stream-short-data.nii.gz",
      [](const std::string & dir, const std::string & fileName)
      { writeBytes(fileName, gzipMember(readBytes(dir + "/" + plainNii).substr(0, 400))); },
      "is damaged: the file holds 400 bytes but its header needs 448 (the voxels start at byte 352)" },
    { "cut-pair.hdr",
      [](const std::string & dir, const std::string & fileName)
      {
        writeImage(*createImage({ 4, 3, 2 }, 1.0f), fileName);
        const std::string data = fileName.substr(0, fileName.size() - 4) + ".img";
        writeBytes(data, readBytes(data).substr(0, 50));
        (void)dir;
      },
      "" },
    // MetaImage's reader only prints a message when the voxels end early.
    { "cut.mha",
      [](const std::string &, const std::string & fileName)
      {
        writeImage(*createImage({ 4, 3, 2 }, 1.0f), fileName);
        const std::string bytes = readBytes(fileName);
        writeBytes(fileName, bytes.substr(0, bytes.size() - 10));
      },
      "is damaged: the file holds 86 bytes of voxels after its header but the header needs 96" },
    { "cut-data.mhd",
      [](const std::string &, const std::string & fileName)
      {
        writeImage(*createImage({ 4, 3, 2 }, 1.0f), fileName);
        const std::string data = fileName.substr(0, fileName.size() - 4) + ".raw";
        writeBytes(data, readBytes(data).substr(0, 90));
      },
      "" },
    { "cutz-pair.img.gz",
      [](const std::string &, const std::string & fileName)
      {
        writeImage(*createImage({ 4, 3, 2 }, 1.0f), fileName);
        const std::string bytes = readBytes(fileName);
        writeBytes(fileName, bytes.substr(0, bytes.size() - 9));
      },
      "is damaged: in its data file '*', the compressed data end before the image does" },
    { "four-d.nii",
      [](const std::string &, const std::string & fileName) {
        writeGrid<4>({ 4, 3, 2, 2 }, fileName);
      },
      "is not a 3-D image (its size is 4x3x2x2)" },
    { "two-d.nii",
      [](const std::string &, const std::string & fileName) {
        writeGrid<2>({ 4, 3 }, fileName);
      },
      "is not a 3-D image (its size is 4x3)" },
    { "rgb.nii",
      [](const std::string &, const std::string & fileName) {
        writeGrid<3, itk::RGBPixel<unsigned char>>({ 4, 3, 2 }, fileName);
      },
      "has 3 values per voxel; a scalar image is needed" },
    { "vector.nrrd",
      [](const std::string &, const std::string & fileName) {
        writeGrid<3, itk::Vector<float, 2>>({ 4, 3, 2 }, fileName);
      },
      "has 2 values per voxel; a scalar image is needed" },
  };
}

// The whole images every damaged one is made from, and the check's wording of
// a file's fault.
class damagedImages : public ::testing::Test
{
protected:
  void SetUp() override
  {
    writeImage(*createImage({ 4, 3, 2 }, 1.0f), dir.file(plainNii));
    ASSERT_EQ(readBytes(dir.file(plainNii)).size(), 448u);
    writeImage(*createImage({ 4, 3, 2 }, 1.0f), dir.file("good.nii.gz"));
  }

  std::string faultOf(const std::string & name) { return mend::imageFileFault(dir.file(name)); }

  tempDir dir;
};

// One damaged or odd image per case, made beside the whole ones.
class damagedImage
  : public damagedImages
  , public ::testing::WithParamInterface<badImage>
{
protected:
  void SetUp() override
  {
    damagedImages::SetUp();
    GetParam().make(dir.path(), file());
  }

  std::string name() const { return GetParam().name; }
  std::string file() const { return dir.file(GetParam().name); }
};

// gtest prints a parameter byte by byte unless told how.
void
PrintTo(const badImage & bad, std::ostream * out)
{
  *out << bad.name;
}

// "cut-pair.hdr" -> "cut_pair_hdr": test names take letters, digits and '_' only.
std::string
caseName(const ::testing::TestParamInfo<badImage> & info)
{
  std::string name = info.param.name;
  std::replace_if(
    name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Each, damagedImage, ::testing::ValuesIn(badImages()), caseName);

// The fault as the check words it (flipped deflate bytes, the cut pair and the
// cut MetaImage data file have a fault of their own wording: "is damaged: ...").
TEST_P(damagedImage, TheFaultIsFoundAndWorded)
{
  const std::string fault = faultOf(name());
  std::string expected = GetParam().fault;
  if (expected.empty())
  {
    EXPECT_EQ(fault.rfind("is damaged: ", 0), 0u) << fault;
    return;
  }
  if (expected.find('*') != std::string::npos)
  {
    expected.replace(expected.find('*'), 1, file());
  }
  EXPECT_EQ(fault, expected);
}

TEST_F(damagedImages, TheWholeImagesTheyAreMadeFromPass)
{
  EXPECT_EQ(faultOf("good.nii.gz"), "");
  EXPECT_EQ(faultOf(plainNii), "");
}

TEST_F(damagedImages, TheSameImagesAreAccepted)
{
  // A single slice, a 4-D image with one volume, a plain file named .gz
  // (ITK reads it), both halves of a pair, and other formats.
  writeImage(*createImage({ 4, 3, 1 }), dir.file("slice.nii.gz"));
  writeGrid<4>({ 4, 3, 2, 1 }, dir.file("one-volume.nii"));
  writeBytes(dir.file("plain-named.nii.gz"), readBytes(dir.file(plainNii)));
  writeImage(*createImage({ 4, 3, 2 }), dir.file("pair.hdr"));
  writeImage(*createImage({ 4, 3, 2 }), dir.file("other.nrrd"));
  writeImage(*createImage({ 4, 3, 2 }), dir.file("other.mha"));
  for (const char * name :
       { "slice.nii.gz", "one-volume.nii", "plain-named.nii.gz", "pair.hdr", "pair.img", "other.nrrd", "other.mha" })
  {
    EXPECT_EQ(faultOf(name), "") << name;
  }
  mend::imageHeader header;
  EXPECT_EQ(mend::imageFileFault(dir.file("one-volume.nii"), &header), "");
  EXPECT_EQ(mend::sizeText(header.size), "4x3x2");
}

TEST_P(damagedImage, EveryProgramRefusesItNamingTheFile)
{
  const std::string good = dir.file("good.nii.gz");
  // Label 1 (every voxel of the good image) has a model with one feature image.
  writeModelFiles(dir.file("model"), 1, "0 0 0 0 1\n", "1 0.5 0.1 1 1 0.5 0.1\n");
  const std::string file = this->file();
  const std::string fault = faultOf(name());
  ASSERT_FALSE(fault.empty());

  const runResult eval = runTool("evalMend", { file, good });
  EXPECT_EQ(eval.exitCode, 1);
  EXPECT_EQ(eval.err, "evalMend: reference '" + file + "' " + fault + "\n");
  EXPECT_TRUE(eval.out.empty());

  const std::string normOut = dir.file("norm-out.nii.gz");
  const runResult norm = runTool("normMend", { file, good, normOut });
  EXPECT_EQ(norm.exitCode, 1);
  EXPECT_EQ(norm.err, "normMend: image '" + file + "' " + fault + "\n");
  EXPECT_FALSE(fileExists(normOut));

  const std::string labelOut = dir.file("label-out.nii.gz");
  const runResult label = runTool("labelMend", { file, dir.file("model"), labelOut });
  EXPECT_EQ(label.exitCode, 255);
  EXPECT_NE(label.out.find("ExceptionObject caught !"), std::string::npos) << label.out;
  EXPECT_NE(label.out.find("image '" + file + "' " + fault + "\n"), std::string::npos) << label.out;
  EXPECT_FALSE(fileExists(labelOut));

  // A feature image of labelMend goes through the same check.
  const runResult feature = runTool("labelMend", { good, dir.file("model"), labelOut, "-f", file });
  EXPECT_NE(feature.out.find("image '" + file + "' " + fault + "\n"), std::string::npos) << feature.out;

  writeTextFile(dir.file("subjects.tsv"), "host\tmanual\n" + file + "\t" + good + "\n");
  const runResult train = runTool("trainMend", { dir.file("subjects.tsv"), dir.file("trained") });
  EXPECT_EQ(train.exitCode, 1);
  EXPECT_NE(train.err.find("line 2: host '" + file + "' " + fault + "\n"), std::string::npos) << train.err;
  EXPECT_EQ(splitLines(train.err).size(), 1u) << train.err;
}

// Inputs the fuzzers found: on each, ITK's reader aborted the process or
// looped for ever. Reaching the end of this test is half of what it checks.
TEST(ImageFileCheck, FuzzFindingsAreRefusedOnOneLine)
{
  const std::string folder = std::string(MEND_SOURCE_DIR) + "/fuzz/known";
  int files = 0;
  for (const auto & entry : std::filesystem::directory_iterator(folder))
  {
    ++files;
    const std::string fault = mend::imageFileFault(entry.path().string());
    EXPECT_EQ(fault.rfind("is damaged: ", 0), 0u) << entry.path() << ": " << fault;
    EXPECT_EQ(fault.find('\n'), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0);
}

TEST(ImageFileOpen, TheRealReasonIsReported)
{
  tempDir dir;
  writeImage(*createImage({ 2, 2, 2 }), dir.file("a.nii.gz"));
  EXPECT_EQ(mend::imageFileFault(dir.file("none.nii.gz")), "does not exist");
  EXPECT_EQ(mend::imageFileFault(dir.path()), "is not a file");
  EXPECT_EQ(mend::imageFileFault(dir.file("a.nii.gz/b.nii")), "cannot be opened: Not a directory");
  writeTextFile(dir.file("text.nii"), "not an image");
  EXPECT_EQ(mend::imageFileFault(dir.file("text.nii")), "is not an image file that can be read");
  // Permission denied, not "does not exist": as an unprivileged user (a
  // child that gives up root, when the test runs as root).
  std::filesystem::permissions(dir.file("a.nii.gz"), std::filesystem::perms::none);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto deniedFault = [&] { return mend::imageFileFault(dir.file("a.nii.gz")); };
  const std::string denied = "cannot be opened: Permission denied";
  if (geteuid() != 0)
  {
    EXPECT_EQ(deniedFault(), denied);
    return;
  }
  const pid_t child = fork();
  if (child == 0)
  {
    _exit(setgid(65534) == 0 && setuid(65534) == 0 ? (deniedFault() == denied ? 0 : 1) : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
  {
    GTEST_SKIP() << "cannot give up root here: the permission case is not tested";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the fault of an unreadable file is not '" << denied << "'";
}

TEST(OutputImageName, BadNamesAreRefusedBeforeAnyWork)
{
  tempDir dir;
  writeTextFile(dir.file("file"), "");
  const std::string longName(252 - 7, 'a');
  const struct
  {
    std::string name;
    std::string fault;
  } cases[] = {
    { dir.file("out.nii.gz"), "" },
    { dir.file(longName + ".nii.gz"), "" },
    { dir.file("out.nii.nii.gz"), "has two image endings ('.nii' before '.nii.gz'); give it one, e.g. 'out.nii.gz'" },
    { dir.file("x.nii.gz.nii"), "has two image endings ('.nii.gz' before '.nii'); give it one, e.g. 'x.nii'" },
    { dir.file("out.xyz"), "has no image format for its ending (e.g. .nii.gz, .nii, .nrrd, .mha)" },
    { dir.file("no/out.nii.gz"), "cannot be written: its folder '" + dir.file("no/") + "' does not exist" },
    { dir.file("file/out.nii.gz"),
      "cannot be written: its folder '" + dir.file("file/") + "' cannot be opened: Not a directory" },
    { dir.path(), "is a folder" },
    { dir.file(std::string(256, 'b') + ".nii"),
      "has a file name of 260 bytes, longer than the file system allows (255)" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::outputImageFault(c.name), c.fault) << c.name;
  }
  // The programs say so before reading anything.
  const std::string bad = dir.file("out.nii.nii.gz");
  const runResult norm = runTool("normMend", { dir.file("none.nii"), dir.file("none.nii"), bad });
  EXPECT_EQ(norm.exitCode, 1);
  EXPECT_EQ(norm.err, "normMend: output image '" + bad + "' " + cases[2].fault + "\n");
}

// A small compressed file whose header claims a grid larger than any memory
// is refused before it is decompressed, let alone allocated.
TEST(MemoryCheck, AHugeCompressedGridIsRefusedBeforeReading)
{
  tempDir dir;
  writeImage(*createImage({ 4, 3, 2 }, 1.0f), dir.file("good.nii"));
  std::string bytes = readBytes(dir.file("good.nii"));
  for (std::size_t axis = 1; axis <= 3; ++axis)
  {
    put<std::int16_t>(bytes, 40 + 2 * axis, 30000);
  }
  const std::string file = dir.file("huge.nii.gz");
  writeBytes(file, gzipMember(bytes));
  const std::string fault = mend::imageFileFault(file);
  EXPECT_EQ(fault.rfind("needs about 108000000.0 MB of memory (27000000000000 voxels as 32-bit floats) but only ", 0),
            0u)
    << fault;
  const runResult label = runTool("labelMend", { file, dir.file("model"), dir.file("out.nii.gz") });
  EXPECT_EQ(label.exitCode, 255);
  // The available figure moves from moment to moment; the rest is fixed.
  EXPECT_NE(label.out.find("image '" + file + "' " + fault.substr(0, fault.find(" but only "))), std::string::npos)
    << label.out;
}
