// Standard output that fails: every tool's run is then no success.
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace mendTest;

namespace
{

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
