// What every tool's front end shares: the guarded entry and its one-line
// messages, and output streams that fail.
#include "common/guardedRun.h"
#include "common/mendError.h"
#include "phantom/phantoms.h"
#include "testSupport.h"
#include "train/trainingRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

using namespace mendTest;

namespace
{

// A stream buffer that refuses every byte, like a full disk.
class fullBuffer : public std::streambuf
{
protected:
  int overflow(int) override { return traits_type::eof(); }
};

// Runs a built tool with standard output on /dev/full; the status as the shell sees it, and standard error.
runResult
runToFullDisk(const std::string & tool, const std::vector<std::string> & args, const std::string & workDir)
{
  const std::string errFile = workDir + "/stderr.txt";
  std::string command = "cd '" + workDir + "' && '" + toolPath(tool) + "'";
  for (const auto & arg : args)
  {
    command += " '" + arg + "'";
  }
  command += " >/dev/full 2>'" + errFile + "'";
  const int status = std::system(command.c_str());
  runResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = readTextFile(errFile);
  return result;
}

} // namespace

// Whatever a run throws ends as one line and a status, never in std::terminate.
TEST(GuardedRun, EveryExceptionBecomesOneLineAndAStatus)
{
  const struct
  {
    std::function<int()> body;
    int status;
    std::string err;
  } cases[] = {
    { [] { return 0; }, 0, "" },
    { [] { return 7; }, 7, "" },
    { []() -> int { throw mend::MendError("image 'a.nii' is 2x2x2"); }, 1, "tool: image 'a.nii' is 2x2x2\n" },
    { []() -> int { throw mend::usageError("--size is given twice"); }, 2, "tool: --size is given twice\n" },
    { []() -> int { throw itk::ExceptionObject("f.cxx", 1, "first line\nsecond\tline\n"); },
      1,
      "tool: first line second line\n" },
    { []() -> int { throw std::bad_alloc(); }, 1, "tool: not enough memory\n" },
    { []() -> int { throw std::logic_error("vector::at\r\n"); }, 1, "tool stopped: vector::at\n" },
    { []() -> int { throw 42; }, 1, "tool stopped by an unexpected error\n" },
  };
  for (const auto & c : cases)
  {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runGuarded("tool", out, err, c.body), c.status) << c.err;
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(GuardedRun, LostOutputIsAFailure)
{
  fullBuffer full;
  std::ostream out(&full);
  std::ostringstream err;
  EXPECT_EQ(mend::runGuarded("tool",
                             out,
                             err,
                             [&]
                             {
                               out << "table\n";
                               return 0;
                             }),
            1);
  EXPECT_EQ(err.str(), "tool: cannot write to standard output\n");

  // A run that failed already keeps its status and its own reason.
  std::ostream failing(&full);
  std::ostringstream failingErr;
  EXPECT_EQ(mend::runGuarded("tool", failing, failingErr, []() -> int { throw mend::usageError("bad"); }), 2);
  EXPECT_EQ(failingErr.str(), "tool: bad\n");

  // Nothing written is nothing lost.
  std::ostream quiet(&full);
  std::ostringstream quietErr;
  EXPECT_EQ(mend::runGuarded("tool", quiet, quietErr, [] { return 0; }), 0);
}

TEST(GuardedRun, OneLineOfAnyText)
{
  EXPECT_EQ(mend::oneLine("a\nb\r\nc\td  \n"), "a b  c d");
  EXPECT_EQ(mend::oneLine(""), "");
  EXPECT_EQ(mend::oneLine("  lead"), "  lead");
}

// An output stream that throws (std::ios_base::failure, a std::exception
// none of their handlers knew) used to end these two in std::terminate.
TEST(GuardedRun, TrainMendAndMakePhantomsSurviveAnUnforeseenException)
{
  fullBuffer full;
  std::ostream out(&full);
  out.exceptions(std::ios::badbit);
  std::ostringstream err;
  tempDir dir;
  const char * phantomArgs[] = { "makePhantoms", nullptr, "--subjects", "2" };
  const std::string folder = dir.file("set");
  phantomArgs[1] = folder.c_str();
  EXPECT_EQ(mend::runMakePhantoms(4, phantomArgs, out, err), 1);
  EXPECT_EQ(err.str().rfind("makePhantoms stopped: ", 0), 0u) << err.str();
  EXPECT_EQ(splitLines(err.str()).size(), 1u) << err.str();

  std::ostringstream trainErr;
  std::ostream trainOut(&full);
  trainOut.exceptions(std::ios::badbit);
  mend::trainOptions options;
  options.manifestFile = folder + "/manifest-train.tsv";
  options.outputPrefix = dir.file("model");
  options.iterations = 2;
  EXPECT_EQ(mend::runTraining(options, trainOut, trainErr), 1);
  EXPECT_EQ(trainErr.str().rfind("trainMend stopped: ", 0), 0u) << trainErr.str();
  EXPECT_EQ(splitLines(trainErr.str()).size(), 1u) << trainErr.str();
}

// Standard output on a full disk: the table, the help text or labelMend's
// progress never arrived, so the run is no success.
TEST(ToolOutput, AFullStandardOutputFailsTheRun)
{
  tempDir dir;
  auto labels = createImage({ 4, 1, 1 }, 0.0f);
  setVoxel(*labels, 1, 0, 0, 1.0f);
  writeImage(*labels, dir.file("labels.nii.gz"));
  ASSERT_EQ(runTool("evalMend", { "labels.nii.gz", "labels.nii.gz" }, dir.path()).exitCode, 0);
  const struct
  {
    std::string tool;
    std::vector<std::string> args;
    int status;
  } cases[] = {
    { "evalMend", { "labels.nii.gz", "labels.nii.gz" }, 1 },
    { "evalMend", { "--help" }, 1 },
    { "makePhantoms", { "set", "--subjects", "2" }, 1 },
    { "normMend", { "labels.nii.gz", "labels.nii.gz", "norm.nii.gz" }, 1 },
    { "trainMend", { "--version" }, 1 },
    // No model under the prefix: a complete run of labelMend, all of it on standard output.
    { "labelMend", { "labels.nii.gz", "nomodel/none", "out.nii.gz" }, 255 },
  };
  for (const auto & c : cases)
  {
    const runResult result = runToFullDisk(c.tool, c.args, dir.path());
    EXPECT_EQ(result.exitCode, c.status) << c.tool << " " << c.args.at(0);
    // The last line of standard error says so (labelMend warns about the missing model before).
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_FALSE(lines.empty()) << c.tool;
    EXPECT_EQ(lines.back(), c.tool + ": cannot write to standard output") << c.tool;
  }
  EXPECT_EQ(runTool("labelMend", { "labels.nii.gz", "nomodel/none", "out.nii.gz" }, dir.path()).exitCode, 0);
}
