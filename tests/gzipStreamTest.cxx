// The strict whole-stream inflate: a gzip image is taken whole or refused,
// member by member, whatever the read chunks make of the member boundaries.
#include "common/gzipStream.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>

using namespace mendTest;

namespace
{

// Bytes that do not compress, so that a stored member's size follows from its data's.
std::string
noise(std::size_t count, unsigned seed)
{
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char & byte : bytes)
  {
    byte = static_cast<char>(random());
  }
  return bytes;
}

// A stored member of exactly `size` bytes (the reader takes its input in
// chunks of 64 KiB), with the data it holds.
std::pair<std::string, std::string>
memberOfSize(std::size_t size)
{
  for (std::size_t count = size - 64; count < size; ++count)
  {
    const std::string data = noise(count, 7);
    const std::string member = gzipMember(data, 0);
    if (member.size() == size)
    {
      return { member, data };
    }
  }
  ADD_FAILURE() << "no stored member of " << size << " bytes";
  return {};
}

struct streamCase
{
  const char * name;
  std::string file;
  std::string data; ///< what the stream holds when it is whole
  std::string fault;
};

std::vector<streamCase>
streamCases()
{
  const std::string data = noise(300000, 1) + std::string(300000, 'a');
  const std::string member = gzipMember(data);
  const std::string second = gzipMember("second member");
  const auto flipped = [](std::string bytes, std::size_t fromEnd)
  {
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 1);
    return bytes;
  };
  std::string badBlock = gzipMember("abc");
  badBlock[10] = 0x07; // the first block: last, of the reserved type 3
  const auto atChunk = memberOfSize(65536);
  const std::string endBefore = "is damaged: the compressed data end before the image does";
  const std::string following = "is damaged: other data follow the compressed image";
  return {
    { "plain", "not compressed at all", "not compressed at all", "" },
    { "empty", "", "", "" },
    { "one member", member, data, "" },
    { "two members", member + second, data + "second member", "" },
    { "an empty member between", member + gzipMember("") + second, data + "second member", "" },
    { "cut in the data", member.substr(0, member.size() / 2), "", endBefore },
    { "cut in the trailer", member.substr(0, member.size() - 3), "", endBefore },
    { "cut in a second member's header", member + second.substr(0, 2), "", endBefore },
    { "other bytes after", member + "trailing bytes", "", following },
    { "one magic byte after", member + "\x1f", "", following },
    { "zeros after", member + std::string(16, '\0'), "", following },
    { "wrong CRC", flipped(member, 6), "", "is damaged: the compressed data fail their CRC check" },
    { "wrong length", flipped(member, 4), "", "is damaged: the compressed data fail their length check" },
    { "a reserved block type", badBlock, "", "is damaged: the compressed data are corrupt (invalid block type)" },
    { "a member ending at a read chunk", atChunk.first, atChunk.second, "" },
    { "a second member at a read chunk", atChunk.first + second, atChunk.second + "second member", "" },
    { "one magic byte at a read chunk", atChunk.first + "\x1f", "", following },
    { "other bytes at a read chunk", atChunk.first + "xy", "", following },
  };
}

} // namespace

// Each stream read whole: the fault, or every byte in order to the sink and
// as the total, the head cut where asked.
TEST(GzipStream, WholeStreamsAreTakenAndDamagedOnesRefused)
{
  tempDir dir;
  for (const streamCase & c : streamCases())
  {
    const std::string file = dir.file("stream.gz");
    writeTextFile(file, c.file);
    for (const bool withSink : { false, true })
    {
      std::string received;
      const mend::streamSink sink = [&](const unsigned char * bytes, std::size_t count)
      { received.append(reinterpret_cast<const char *>(bytes), count); };
      const mend::streamResult result = mend::readStream(file, 100, true, withSink ? sink : mend::streamSink{});
      EXPECT_EQ(result.fault, c.fault) << c.name;
      if (!c.fault.empty())
      {
        continue;
      }
      EXPECT_EQ(result.total, c.data.size()) << c.name;
      EXPECT_EQ(result.head, c.data.substr(0, 100)) << c.name;
      if (withSink)
      {
        EXPECT_TRUE(received == c.data) << c.name << ": the sink received " << received.size() << " bytes";
      }
    }
  }
}

// The head alone stops decompressing once it has its bytes: a fault further
// on is not seen, one inside the head is.
TEST(GzipStream, TheHeadAloneIsReadOnlyThatFar)
{
  tempDir dir;
  const std::string data = noise(600000, 3);
  std::string member = gzipMember(data);
  member[member.size() - 6] = static_cast<char>(member[member.size() - 6] ^ 1); // a wrong CRC at the end
  const struct
  {
    const char * name;
    std::string file;
    std::size_t headBytes;
    std::string head;
    std::string fault;
  } cases[] = {
    { "damaged after the head", member, 540, data.substr(0, 540), "" },
    { "shorter than the head", gzipMember("short"), 540, "short", "" },
    { "cut inside the head",
      gzipMember(data).substr(0, 12),
      540,
      "",
      "is damaged: the compressed data end before the image does" },
    { "a plain file", "plain bytes", 5, "plain", "" },
  };
  for (const auto & c : cases)
  {
    const std::string file = dir.file("head.gz");
    writeTextFile(file, c.file);
    const mend::streamResult result = mend::readStream(file, c.headBytes, false);
    EXPECT_EQ(result.fault, c.fault) << c.name;
    EXPECT_TRUE(result.head == c.head) << c.name << ": " << result.head.size() << " bytes";
  }
}

TEST(GzipStream, AFileThatCannotBeOpenedSaysWhy)
{
  tempDir dir;
  EXPECT_EQ(mend::readStream(dir.file("none.gz"), 10, true).fault, "cannot be opened: No such file or directory");
}
