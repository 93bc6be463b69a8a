// trainMend's command line: options in any position and form, usage errors,
// and the statuses of the program itself.
#include "train/trainCommandLine.h"
#include "common/guardedRun.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// What parseWords returns when the words ask for a run.
constexpr int runAsked = -1;

// Parses a command line given as words after the program name under
// trainMend's guarded entry: runAsked, trainSuccess for --help or --version,
// or the status of a usage error with its message on `err`.
int
parseWords(const std::vector<std::string> & words, mend::trainOptions & options, std::string & out, std::string & err)
{
  std::vector<const char *> argv{ "trainMend" };
  for (const auto & word : words)
  {
    argv.push_back(word.c_str());
  }
  std::ostringstream outStream;
  std::ostringstream errStream;
  const int status = mend::runGuarded("trainMend",
                                      outStream,
                                      errStream,
                                      [&]()
                                      {
                                        const mend::toolRequest request = mend::parseTrainCommandLine(
                                          static_cast<int>(argv.size()), argv.data(), options);
                                        return request.help || request.version ? mend::trainSuccess : runAsked;
                                      });
  out = outStream.str();
  err = errStream.str();
  return status;
}

} // namespace

TEST(TrainCommandLine, FillsOptionsInAnyPositionAndForm)
{
  mend::trainOptions options;
  std::string out;
  std::string err;
  ASSERT_EQ(parseWords({ "--labels",
                         "1,3",
                         "m.tsv",
                         "-d",
                         "2",
                         "--patch=1,0,2",
                         "out/p",
                         "--iterations",
                         "7",
                         "-r",
                         "0.25",
                         "--seed=18446744073709551615",
                         "-t",
                         "3" },
                       options,
                       out,
                       err),
            runAsked)
    << err;
  EXPECT_EQ(options.manifestFile, "m.tsv");
  EXPECT_EQ(options.outputPrefix, "out/p");
  EXPECT_EQ(options.labels, (std::vector<int>{ 1, 3 }));
  EXPECT_EQ(options.sample.dilateR, 2);
  EXPECT_EQ(options.sample.patchRadiusX, 1);
  EXPECT_EQ(options.sample.patchRadiusY, 0);
  EXPECT_EQ(options.sample.patchRadiusZ, 2);
  EXPECT_EQ(options.iterations, 7);
  EXPECT_EQ(options.sampleRate, 0.25);
  EXPECT_EQ(options.seed, 18446744073709551615ULL);
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.commandLine.size(), 15u);
  EXPECT_EQ(options.commandLine[0], "trainMend");

  mend::trainOptions defaults;
  ASSERT_EQ(parseWords({ "m.tsv", "p", "-p", "2" }, defaults, out, err), runAsked);
  EXPECT_EQ(defaults.sample.dilateR, mend::trainDefaults::dilateR);
  EXPECT_EQ(defaults.sample.patchRadiusX, 2);
  EXPECT_EQ(defaults.sample.patchRadiusZ, 2);
  EXPECT_EQ(defaults.iterations, mend::trainDefaults::iterations);
  EXPECT_EQ(defaults.sampleRate, mend::trainDefaults::sampleRate);
  EXPECT_EQ(defaults.seed, mend::trainDefaults::seed);
  EXPECT_TRUE(defaults.labels.empty());
}

TEST(TrainCommandLine, UsageErrorsGiveStatusTwoWithOneLineReason)
{
  const struct
  {
    std::vector<std::string> words;
    const char * message;
  } cases[] = {
    { {}, "MANIFEST and OUTPUT_PREFIX are required" },
    { { "m.tsv" }, "MANIFEST and OUTPUT_PREFIX are required" },
    { { "m.tsv", "p", "extra" }, "unexpected argument 'extra'" },
    { { "m.tsv", "p", "--bogus" }, "unknown option '--bogus'" },
    { { "m.tsv", "p", "--dilate" }, "--dilate needs a value" },
    { { "m.tsv", "p", "-d", "1", "--dilate=2" }, "--dilate is given twice" },
    { { "m.tsv", "p", "--seed", "1", "-s", "1" }, "--seed is given twice" },
    { { "m.tsv", "p", "--dilate=" }, "--dilate must be a whole number from 0 to 1000, not ''" },
    { { "m.tsv", "p", "--dilate", "-1" }, "--dilate must be a whole number" },
    { { "m.tsv", "p", "--patch", "1,2" }, "one radius or three" },
    { { "m.tsv", "p", "--patch", "101" }, "--patch radius must be a whole number from 0 to 100" },
    { { "m.tsv", "p", "--iterations", "0" }, "--iterations must be a whole number from 1" },
    { { "m.tsv", "p", "--sample-rate", "0" }, "0 < F <= 1" },
    { { "m.tsv", "p", "--sample-rate", "1.5" }, "0 < F <= 1" },
    { { "m.tsv", "p", "--sample-rate", "nan" }, "0 < F <= 1" },
    { { "m.tsv", "p", "--sample-rate", "0.5x" }, "0 < F <= 1" },
    { { "m.tsv", "p", "--seed", "-3" }, "--seed must be a whole number" },
    { { "m.tsv", "p", "--seed", "18446744073709551616" }, "--seed must be a whole number" },
    { { "m.tsv", "p", "--threads", "0" }, "--threads must be a whole number from 1" },
    { { "m.tsv", "p", "--labels", "2-1" }, "runs backwards" },
    { { "m.tsv", "" }, "OUTPUT_PREFIX must not be empty" },
  };
  for (const auto & c : cases)
  {
    mend::trainOptions options;
    std::string out;
    std::string err;
    EXPECT_EQ(parseWords(c.words, options, out, err), mend::trainUsageFailure) << c.message;
    const auto lines = splitLines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0].rfind("trainMend: ", 0), 0u) << lines[0];
    EXPECT_TRUE(contains(lines[0], c.message)) << lines[0];
    EXPECT_TRUE(out.empty());
  }
}

TEST(TrainCommandLine, HelpAndVersionAndExitStatusesOfTheProgram)
{
  const runResult help = runTool("trainMend", { "--help" });
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(contains(help.out, "Usage: trainMend MANIFEST OUTPUT_PREFIX [options]"));
  EXPECT_TRUE(contains(help.out, "--sample-rate F"));
  EXPECT_TRUE(help.err.empty());

  const runResult version = runTool("trainMend", { "-V" });
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("trainMend ", 0), 0u) << version.out;

  const runResult none = runTool("trainMend", {});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(contains(none.err, "MANIFEST and OUTPUT_PREFIX are required"));

  tempDir dir;
  const runResult missing = runTool("trainMend", { dir.file("none.tsv"), dir.file("model") });
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(splitLines(missing.err).size(), 1u) << missing.err;
  EXPECT_TRUE(contains(missing.err, "cannot read manifest"));
}
