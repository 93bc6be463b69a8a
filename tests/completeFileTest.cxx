// Files written completely or not at all: the temporary names beside the
// output, the stale ones of runs that are gone, and text writes that fail
// at a step of their own.
#include "common/completeFile.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace mendTest;

TEST(TemporaryNames, StayWithinTheNameLimitKeepingTheEnding)
{
  const std::string folder = "some/folder/";
  for (std::size_t length : { 10u, 200u, 230u, 255u })
  {
    const std::string base = std::string(length - 7, 'n') + ".nii.gz";
    const std::string name = mend::temporaryName(folder + base, 4194304);
    ASSERT_EQ(name.compare(0, folder.size(), folder), 0);
    const std::string tempBase = name.substr(folder.size());
    EXPECT_LE(tempBase.size(), 255u) << length;
    EXPECT_EQ(tempBase.rfind(".part4194304-", 0), 0u) << tempBase;
    EXPECT_EQ(tempBase.substr(tempBase.size() - 7), ".nii.gz") << tempBase;
  }
  EXPECT_EQ(mend::temporaryName("out.nii", 12), ".part12-out.nii");
}

TEST(TemporaryNames, StaleOnesOfTheSameOutputAreRemoved)
{
  tempDir dir;
  // A pid that is surely gone: a child that has exited and been reaped.
  const pid_t child = fork();
  if (child == 0)
  {
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  const std::string output = dir.file("out.nii.gz");
  const std::string stale = mend::temporaryName(output, child);
  const std::string running = mend::temporaryName(output, getppid());
  const std::string otherOutput = mend::temporaryName(dir.file("other.nii.gz"), child);
  // The uncompressed file a compressed image is written from.
  const std::string staleUncompressed = mend::temporaryName(dir.file("out.nii"), child);
  for (const std::string & name : { stale, running, otherOutput, staleUncompressed })
  {
    writeTextFile(name, "left over");
  }
  mend::checkOutputImage(output);
  EXPECT_FALSE(fileExists(stale));
  EXPECT_FALSE(fileExists(staleUncompressed));
  EXPECT_TRUE(fileExists(running));
  EXPECT_TRUE(fileExists(otherOutput));
}

// The step a text write failed at, with its errno, and nothing left behind:
// an earlier file of the name (here a folder with a file in it) stays as it was.
TEST(TextFileWrite, ReportsTheFailedStepAndLeavesNothingBehind)
{
  tempDir dir;
  std::filesystem::create_directory(dir.file("taken"));
  writeTextFile(dir.file("taken/inside"), "kept");
  const struct
  {
    std::string name;
    mend::textWriteFault::step failed;
    int error;
  } cases[] = {
    { dir.file("t.tsv"), mend::textWriteFault::none, 0 },
    { dir.file("no-folder/t.tsv"), mend::textWriteFault::create, ENOENT },
    { dir.file("taken"), mend::textWriteFault::commit, EISDIR },
  };
  for (const auto & c : cases)
  {
    const mend::textWriteFault fault = mend::tryWriteTextFileCompletely(c.name, "a\tb\n");
    EXPECT_EQ(fault.failed, c.failed) << c.name;
    EXPECT_EQ(fault.error, c.error) << c.name << ": " << std::strerror(fault.error);
    EXPECT_FALSE(fileExists(mend::temporaryName(c.name, getpid()))) << c.name;
  }
  EXPECT_EQ(readTextFile(dir.file("t.tsv")), "a\tb\n");
  EXPECT_EQ(readTextFile(dir.file("taken/inside")), "kept");
  try
  {
    mend::writeTextFileCompletely(dir.file("taken"), "x");
    ADD_FAILURE() << "a folder was written over";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()),
              "cannot write '" + dir.file("taken") + "': the finished file could not be moved into place");
  }
}
