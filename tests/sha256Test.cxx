// SHA-256 against the standard's test vectors, and of files.
#include "common/sha256.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace mendTest;

TEST(Sha256, StandardVectorsAndEveryPaddingCase)
{
  const struct
  {
    std::string bytes;
    const char * digest;
  } cases[] = {
    { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    // 56 bytes: the length no longer fits the block, padding takes a second one.
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
      "rstu",
      "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
    { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::sha256Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
  }
}

TEST(Sha256, FilesHaveTheDigestOfTheirBytesAndAMissingOneIsNamed)
{
  tempDir dir;
  // More than one read block, so the blocks join as one stream.
  std::string bytes;
  for (int i = 0; i < 1500000; ++i)
  {
    bytes += static_cast<char>(i * 7 % 251);
  }
  writeTextFile(dir.file("data.bin"), bytes);
  EXPECT_EQ(mend::fileSha256Hex(dir.file("data.bin")), mend::sha256Hex(bytes));
  EXPECT_EQ(errorOf([&] { mend::fileSha256Hex(dir.file("missing")); }),
            "cannot read '" + dir.file("missing") + "' for its checksum: No such file or directory");
}
