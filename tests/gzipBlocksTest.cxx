// Compressed NIfTI images as the programs write them: gzip blocks compressed
// in parallel and inflated whole with libdeflate. The uncompressed bytes are
// ITK's and ITK reads the voxels back; gzip and Python read the files; a
// damaged stream is refused in the words of the strict zlib pass; and
// MEND_GZIP=itk writes ITK's own bytes.
#include "common/gzipBlocks.h"
#include "common/gzipInflate.h"
#include "common/gzipStream.h"
#include "common/imageFiles.h"
#include "common/labelOutputType.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mendTest;

namespace
{

// MEND_GZIP as given for the scope (unset for nullptr), as it was after.
class gzipChoice
{
public:
  explicit gzipChoice(const char * value)
  {
    const char * old = std::getenv("MEND_GZIP");
    m_Had = old != nullptr;
    m_Old = m_Had ? old : "";
    set(value);
  }
  ~gzipChoice() { set(m_Had ? m_Old.c_str() : nullptr); }
  gzipChoice(const gzipChoice &) = delete;
  gzipChoice & operator=(const gzipChoice &) = delete;

private:
  static void set(const char * value)
  {
    if (value != nullptr)
    {
      setenv("MEND_GZIP", value, 1);
    }
    else
    {
      unsetenv("MEND_GZIP");
    }
  }
  bool m_Had = false;
  std::string m_Old;
};

// The whole stream as zlib's strict pass reads it; `fault` receives its fault.
std::string
inflatedByZlib(const std::string & file, std::string * fault = nullptr)
{
  std::string bytes;
  const mend::streamResult result = mend::readStream(file,
                                                     0,
                                                     true,
                                                     [&](const unsigned char * data, std::size_t count)
                                                     { bytes.append(reinterpret_cast<const char *>(data), count); });
  if (fault != nullptr)
  {
    *fault = result.fault;
  }
  return bytes;
}

mend::VolumePointer
readByLibrary(const std::string & fileName)
{
  auto reader = mend::VolumeReader::New();
  reader->SetFileName(fileName);
  reader->Update();
  return reader->GetOutput();
}

// Labels for the integer types (whole numbers the type holds), noise for float.
mend::VolumePointer
testVolume(const std::array<unsigned, 3> & size, mend::labelOutputType type, unsigned seed)
{
  mend::VolumePointer image = createImage(size);
  std::mt19937 random(seed);
  const double largest = static_cast<double>(mend::largestLabelOf(type));
  const std::size_t count = image->GetBufferedRegion().GetNumberOfPixels();
  float * voxels = image->GetBufferPointer();
  for (std::size_t i = 0; i < count; ++i)
  {
    // Runs of a value, as label images have, with noise between them.
    const std::uint32_t word = static_cast<std::uint32_t>(random());
    voxels[i] = type == mend::labelOutputType::float32
                  ? static_cast<float>(static_cast<std::int32_t>(word)) / 65536.0f
                  : static_cast<float>(std::min<double>(
                      largest, static_cast<double>((i / 37 % 5 == 0) ? std::size_t{ word % 1000 } : i / 500 % 7)));
  }
  return image;
}

void
writeAsPrograms(const mend::Volume & image, const std::string & file, mend::labelOutputType type)
{
  if (type == mend::labelOutputType::float32)
  {
    mend::writeVolumeCompletely(mend::VolumeWriter::New(), &image, file);
  }
  else
  {
    mend::writeLabelVolumeCompletely(image, file, type);
  }
}

// The members of a file of gzip blocks: each one's first byte, and the file's end last.
std::vector<std::size_t>
memberStarts(const std::string & bytes)
{
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + mend::gzipBlockHeaderBytes <= bytes.size();)
  {
    starts.push_back(at);
    std::uint32_t length = 0;
    std::memcpy(&length, &bytes[at + 16], 4);
    at += length;
  }
  starts.push_back(bytes.size());
  return starts;
}

// A grid of `count` voxels, or of the nearest count towards `step` that
// NIfTI's axes (at most 32767 voxels) can hold.
std::array<unsigned, 3>
gridOf(long count, long step)
{
  for (;; count += step)
  {
    for (long x = std::min(count, 32767L); x >= 1; --x)
    {
      if (count % x == 0 && count / x <= 32767)
      {
        return { static_cast<unsigned>(x), static_cast<unsigned>(count / x), 1 };
      }
    }
  }
}

std::string
runQuietly(const std::vector<std::string> & words, int & status)
{
  const runResult run = runProgram("/usr/bin/env", words);
  status = run.exitCode;
  return run.err;
}

} // namespace

// Every voxel type the programs write, at sizes about the block boundaries:
// the uncompressed bytes are those ITK's writer compresses, ITK's reader
// reads the voxels back, and the programs' reader gives what ITK's reader
// gives of ITK's own file.
TEST(GzipBlocks, VoxelsAreThoseOfItksWriterAndReader)
{
  tempDir dir;
  const std::size_t header = 352;
  for (const mend::labelOutputType type : mend::labelOutputTypes())
  {
    const std::string typeName = mend::labelOutputTypeName(type);
    const std::size_t voxelBytes = type == mend::labelOutputType::uchar                                            ? 1
                                   : type == mend::labelOutputType::ushort || type == mend::labelOutputType::int16 ? 2
                                                                                                                   : 4;
    const auto inBlocks = [&](std::size_t blocks, long more)
    {
      const long count = static_cast<long>((blocks * mend::gzipBlockBytes - header) / voxelBytes) + more;
      return gridOf(count, more < 0 ? -1 : 1);
    };
    const struct
    {
      const char * name;
      std::array<unsigned, 3> size;
    } sizes[] = {
      { "one voxel", { 1, 1, 1 } },
      { "a few voxels", { 2, 7, 1 } },
      { "a block but a voxel or a few", inBlocks(1, -1) },
      { "exactly a block", inBlocks(1, 0) },
      { "a voxel or a few over a block", inBlocks(1, 1) },
      { "exactly three blocks", inBlocks(3, 0) },
      { "many blocks", { 64, 64, 40 } },
    };
    for (const auto & c : sizes)
    {
      const std::string what = typeName + ", " + c.name;
      const mend::VolumePointer image = testVolume(c.size, type, 11);
      const std::string ours = dir.file("ours.nii.gz");
      const std::string itks = dir.file("itks.nii.gz");
      writeAsPrograms(*image, ours, type);
      {
        const gzipChoice itk("itk");
        writeAsPrograms(*image, itks, type);
      }
      std::string fault;
      const std::string stream = inflatedByZlib(ours, &fault);
      EXPECT_EQ(fault, "") << what;
      EXPECT_TRUE(stream == inflatedByZlib(itks)) << what << ": the uncompressed bytes differ from ITK's";
      const std::vector<std::size_t> starts = memberStarts(readBytes(ours));
      EXPECT_EQ(starts.size() - 1, (stream.size() + mend::gzipBlockBytes - 1) / mend::gzipBlockBytes) << what;
      EXPECT_EQ(voxels(*readByLibrary(ours)), voxels(*readByLibrary(itks))) << what;
      EXPECT_EQ(voxels(*readByLibrary(ours)), voxels(*image)) << what;
      EXPECT_EQ(voxels(*mend::readVolume(ours)), voxels(*readByLibrary(itks))) << what;
      auto reused = mend::VolumeReader::New();
      mend::readVolumeWith(reused, ours);
      EXPECT_EQ(voxels(*reused->GetOutput()), voxels(*image)) << what << " (reused reader)";
    }
  }
}

// gzip itself and Python's gzip module (what nibabel reads with) take the
// files whole and find ITK's uncompressed bytes in them.
TEST(GzipBlocks, GzipAndPythonReadTheFiles)
{
  tempDir dir;
  const mend::VolumePointer image = testVolume({ 64, 64, 40 }, mend::labelOutputType::float32, 5);
  const std::string ours = dir.file("ours.nii.gz");
  mend::writeVolumeCompletely(mend::VolumeWriter::New(), image, ours);
  writeImage(*image, dir.file("itk.nii"));
  int status = -1;
  const std::string gzipErr = runQuietly({ "gzip", "-t", ours }, status);
  EXPECT_EQ(status, 0) << gzipErr;
  runQuietly({ "python3", "-c", "" }, status);
  if (status != 0)
  {
    GTEST_SKIP() << "python3 is not there to read the file with its gzip module";
  }
  const std::string out = dir.file("python.nii");
  const std::string pythonErr = runQuietly(
    { "python3", "-c", "import gzip, sys; open(sys.argv[2], 'wb').write(gzip.open(sys.argv[1]).read())", ours, out },
    status);
  ASSERT_EQ(status, 0) << pythonErr;
  EXPECT_TRUE(readBytes(out) == readBytes(dir.file("itk.nii")));
}

// MEND_GZIP=itk writes the one zlib stream ITK's writer writes, byte for
// byte; any other value, or none, the blocks.
TEST(GzipBlocks, ItkChoiceWritesItksOwnBytes)
{
  tempDir dir;
  const mend::VolumePointer image = testVolume({ 40, 30, 20 }, mend::labelOutputType::float32, 3);
  writeImage(*image, dir.file("itk.nii.gz"));
  for (const char * choice : { "itk", "", "ITK", "zlib" })
  {
    const gzipChoice set(choice);
    const std::string file = dir.file("out.nii.gz");
    mend::writeVolumeCompletely(mend::VolumeWriter::New(), image, file);
    const std::string bytes = readBytes(file);
    const bool itk = std::string(choice) == "itk";
    EXPECT_EQ(bytes == readBytes(dir.file("itk.nii.gz")), itk) << choice;
    // The blocks' header names its length in an extra field (flag 4).
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes[3] == 4, !itk) << choice;
    // Neither the temporary file nor the uncompressed one is left.
    std::vector<std::string> left;
    for (const auto & entry : std::filesystem::directory_iterator(dir.path()))
    {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{ "itk.nii.gz", "out.nii.gz" })) << choice;
  }
}

// A damaged file of blocks is refused as the strict zlib pass words it, by
// the one-pass float read and by ITK's read of other types alike; a member
// whose length field lies is still one whole gzip stream, and read.
TEST(GzipBlocks, DamagedBlocksAreRefusedInZlibsWords)
{
  tempDir dir;
  for (const mend::labelOutputType type : { mend::labelOutputType::float32, mend::labelOutputType::uchar })
  {
    const mend::VolumePointer image = testVolume({ 64, 64, 160 }, type, 9);
    const std::string whole = dir.file("whole.nii.gz");
    writeAsPrograms(*image, whole, type);
    const std::string bytes = readBytes(whole);
    const std::vector<std::size_t> starts = memberStarts(bytes);
    ASSERT_GE(starts.size(), 5u);
    const std::string stream = inflatedByZlib(whole);
    const auto flipped = [&](std::size_t at)
    {
      std::string copy = bytes;
      copy[at] = static_cast<char>(copy[at] ^ 0x10);
      return copy;
    };
    std::string lyingLength = bytes;
    lyingLength[starts[1] + 16] = static_cast<char>(lyingLength[starts[1] + 16] ^ 1);
    const std::string endBefore = "is damaged: the compressed data end before the image does";
    const std::string shortData = "is damaged: the file holds " + std::to_string(2 * mend::gzipBlockBytes) +
                                  " bytes but its header needs " + std::to_string(stream.size()) +
                                  " (the voxels start at byte 352)";
    const struct
    {
      const char * name;
      std::string file;
      std::string fault; ///< "" for a file read whole; "zlib" for zlib's own reason
    } cases[] = {
      { "a middle member's data", flipped(starts[2] + 200), "zlib" },
      { "a middle member's CRC", flipped(starts[3] - 6), "is damaged: the compressed data fail their CRC check" },
      { "a middle member's length", flipped(starts[3] - 2), "is damaged: the compressed data fail their length check" },
      { "cut inside a member", bytes.substr(0, starts[2] + 100), endBefore },
      { "cut at a member's end", bytes.substr(0, starts[2]), shortData },
      { "a member left out", bytes.substr(0, starts[1]) + bytes.substr(starts[2]), "zlib" },
      { "other bytes after the last member", bytes + "xy", "is damaged: other data follow the compressed image" },
      { "a length field that lies", lyingLength, "" },
    };
    for (const auto & c : cases)
    {
      const std::string what = mend::labelOutputTypeName(type) + std::string(", ") + c.name;
      const std::string file = dir.file("damaged.nii.gz");
      writeBytes(file, c.file);
      std::string expected = c.fault;
      if (expected == "zlib")
      {
        inflatedByZlib(file, &expected);
        if (expected.empty())
        {
          // A member left out leaves a whole but short stream.
          expected = "is damaged: the file holds " + std::to_string(stream.size() - mend::gzipBlockBytes) +
                     " bytes but its header needs " + std::to_string(stream.size()) + " (the voxels start at byte 352)";
        }
        EXPECT_EQ(expected.rfind("is damaged: ", 0), 0u) << what << ": " << expected;
      }
      EXPECT_EQ(mend::imageFileFault(file), expected) << what;
      if (expected.empty())
      {
        EXPECT_EQ(voxels(*mend::readVolume(file)), voxels(*image)) << what;
        continue;
      }
      try
      {
        mend::readVolume(file);
        ADD_FAILURE() << what << ": read";
      }
      catch (const mend::MendError & error)
      {
        EXPECT_EQ(std::string(error.what()), "image '" + file + "' " + expected) << what;
      }
    }
  }
}

// The fast inflate either takes a stream whole, every byte as zlib gives
// it, or leaves it to zlib: never a fault of its own, never a short copy.
TEST(GzipBlocks, TheFastInflateTakesWholeStreamsOrNone)
{
  tempDir dir;
  std::string data(3 * mend::gzipBlockBytes + 1000, '\0');
  std::mt19937 random(2);
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    data[i] = static_cast<char>(i % 3 == 0 ? random() : i / 4096);
  }
  const std::string plain = dir.file("plain");
  writeBytes(plain, data);
  const std::string blocksFile = dir.file("blocks.gz");
  {
    const int in = open(plain.c_str(), O_RDONLY);
    const int out = open(blocksFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(mend::writeGzipBlocks(in, data.size(), out), 0);
    close(in);
    close(out);
  }
  const std::string blocks = readBytes(blocksFile);
  const std::string member = gzipMember(data);
  const struct
  {
    const char * name;
    std::string file;
    bool checked; ///< taken without a buffer (blocks name their lengths)
  } cases[] = {
    { "blocks", blocks, true },
    { "one member", member, false },
    { "two members", member + gzipMember("more"), false },
    { "blocks then a member", blocks + gzipMember("more"), false },
    { "blocks cut", blocks.substr(0, blocks.size() - 1), false },
    { "a member cut", member.substr(0, member.size() - 1), false },
    { "not compressed", data, false },
  };
  for (const auto & c : cases)
  {
    const std::string file = dir.file("stream.gz");
    writeBytes(file, c.file);
    std::string fault;
    const std::string zlib = inflatedByZlib(file, &fault);
    EXPECT_EQ(mend::inflateWhole(file, nullptr, 0).done, c.checked) << c.name;
    for (const std::size_t room : { zlib.size(), zlib.size() + 10, zlib.size() / 2 })
    {
      std::vector<unsigned char> into(room + 1, 0xee);
      const mend::wholeInflate fast = mend::inflateWhole(file, into.data(), room);
      if (!fast.done)
      {
        continue;
      }
      EXPECT_EQ(fault, "") << c.name;
      EXPECT_EQ(fast.total, zlib.size()) << c.name;
      const std::size_t copied = std::min(room, zlib.size());
      EXPECT_EQ(std::memcmp(into.data(), zlib.data(), copied), 0) << c.name << ", room " << room;
      EXPECT_EQ(into[room], 0xee) << c.name << ", room " << room << ": written past the room";
    }
  }
}
