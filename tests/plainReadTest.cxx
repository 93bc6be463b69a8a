// The parallel read of an uncompressed file: the bytes in place across its
// pieces and threads, the size readStream would count, and every case that
// is left to readStream's own words.
#include "common/plainRead.h"
#include "common/parallel.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace mendTest;

TEST(PlainRead, BytesInPlaceAcrossPiecesAndThreads)
{
  const tempDir dir;
  // Pieces are 4 MiB: one short of three pieces, and a file shorter than asked.
  std::vector<unsigned char> bytes((std::size_t(3) << 22) - 1);
  for (std::size_t k = 0; k < bytes.size(); ++k)
  {
    bytes[k] = static_cast<unsigned char>((k * 2654435761u) >> 13);
  }
  bytes[0] = 0x1f; // the first of the gzip magic bytes alone is no gzip file
  writeBytes(dir.file("a.nii"), std::string(bytes.begin(), bytes.end()));
  const struct
  {
    const char * what;
    std::uint64_t asked;
  } cases[] = {
    { "all of it", bytes.size() },
    { "the first piece and one byte", (std::uint64_t(1) << 22) + 1 },
    { "more than the file holds", bytes.size() + 1000 },
    { "nothing", 0 },
  };
  threadCountGuard guard;
  for (const unsigned threads : { 1u, 4u })
  {
    mend::setParallelThreadCount(threads);
    for (const auto & c : cases)
    {
      std::vector<unsigned char> into(c.asked + 16, 0xaa);
      const auto size = mend::readPlainInParallel(dir.file("a.nii"), into.data(), c.asked);
      ASSERT_TRUE(size.has_value()) << c.what;
      EXPECT_EQ(*size, bytes.size()) << c.what << ": the file's size, whatever was asked";
      const std::size_t read = std::min<std::size_t>(c.asked, bytes.size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read), into.begin()))
        << c.what << ", " << threads << " threads";
      EXPECT_EQ(into[read], 0xaa) << c.what << ": nothing written past what was read";
    }
  }
}

// What it does not read, readStream reads and words.
TEST(PlainRead, LeavesGzipMissingAndSpecialFilesToTheStrictRead)
{
  const tempDir dir;
  writeBytes(dir.file("g.nii.gz"), std::string("\x1f\x8b\x08\0\0\0", 6));
  writeBytes(dir.file("one.nii"), "\x1f");
  ASSERT_EQ(mkfifo(dir.file("pipe.nii").c_str(), 0600), 0);
  std::vector<unsigned char> into(16);
  EXPECT_FALSE(mend::readPlainInParallel(dir.file("g.nii.gz"), into.data(), into.size()).has_value());
  EXPECT_FALSE(mend::readPlainInParallel(dir.file("missing.nii"), into.data(), into.size()).has_value());
  EXPECT_FALSE(mend::readPlainInParallel(dir.file("pipe.nii"), into.data(), into.size()).has_value());
  EXPECT_FALSE(mend::readPlainInParallel(dir.path(), into.data(), into.size()).has_value()) << "a folder";
  const auto one = mend::readPlainInParallel(dir.file("one.nii"), into.data(), into.size());
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, 1u);
  EXPECT_EQ(into[0], 0x1f);
}
