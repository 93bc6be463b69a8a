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
  // The array holds pointers into the strings of `words`, so `words` must outlive the parse. The
  // program name takes slot 0, as in a real argv.
  std::vector<const char *> argv{ "trainMend" };
  for (const auto & word : words)
  {
    argv.push_back(word.c_str());
  }
  std::ostringstream outStream;
  std::ostringstream errStream;
  // runGuarded turns an exception from the parser into a status and a message on errStream, so
  // these tests see what the program would return and print without starting a process.
  const int status = mend::runGuarded("trainMend",
                                      outStream,
                                      errStream,
                                      [&]()
                                      {
                                        const mend::toolRequest request = mend::parseTrainCommandLine(
                                          static_cast<int>(argv.size()), argv.data(), options);
                                        return request.help || request.version ? mend::trainSuccess : runAsked;
                                      });
  // Both texts are replaced rather than appended to, so a test can reuse the same strings for
  // several calls.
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
  // Mixes short options, long options with a separate value and long options with '=', with the
  // two positional words between them. The first positional is the manifest and the second the
  // output prefix, wherever they stand.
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
  // 0.25 is exact in binary, so plain equality is enough.
  EXPECT_EQ(options.sampleRate, 0.25);
  // 2^64 - 1, the largest seed that fits. The usage errors below include the next number, which
  // must be refused.
  EXPECT_EQ(options.seed, 18446744073709551615ULL);
  EXPECT_EQ(options.threads, 3u);
  // The 14 words given here and the program name.
  EXPECT_EQ(options.commandLine.size(), 15u);
  EXPECT_EQ(options.commandLine[0], "trainMend");

  mend::trainOptions defaults;
  // A single radius applies to the axes alike, while three radii set x, y and z one by one. The
  // options left out must keep their defaults.
  ASSERT_EQ(parseWords({ "m.tsv", "p", "-p", "2" }, defaults, out, err), runAsked);
  EXPECT_EQ(defaults.sample.dilateR, mend::trainDefaults::dilateR);
  EXPECT_EQ(defaults.sample.patchRadiusX, 2);
  EXPECT_EQ(defaults.sample.patchRadiusZ, 2);
  EXPECT_EQ(defaults.iterations, mend::trainDefaults::iterations);
  EXPECT_EQ(defaults.sampleRate, mend::trainDefaults::sampleRate);
  EXPECT_EQ(defaults.seed, mend::trainDefaults::seed);
  EXPECT_TRUE(defaults.labels.empty());
  EXPECT_EQ(defaults.learner, mend::learnerKind::stumps);
}

// The trees take their own default iterations unless given, and their settings.
TEST(TrainCommandLine, TreeLearnerTakesItsSettingsAndDefaults)
{
  // The columns after the words are the values expected once parsing is done. The third case puts
  // --depth before --learner, so a tree setting cannot be judged until the whole line has been
  // read.
  const struct
  {
    std::vector<std::string> words;
    int iterations;
    int depth;
    double rate;
    double hessian;
    double l2;
  } cases[] = {
    { { "--learner", "trees" },
      mend::trainDefaults::treeIterations,
      mend::trainDefaults::treeDepth,
      mend::trainDefaults::treeLearningRate,
      mend::trainDefaults::treeMinHessian,
      mend::trainDefaults::treeL2 },
    { { "--learner=trees", "-i", "9", "--depth", "12", "--learning-rate", "1", "--min-hessian", "0", "--l2", "0" },
      9,
      12,
      1.0,
      0.0,
      0.0 },
    { { "--depth", "1", "--learner", "trees", "--learning-rate=0.05", "--min-hessian", "2.5", "--l2", "1e3" },
      mend::trainDefaults::treeIterations,
      1,
      0.05,
      2.5,
      1000.0 },
  };
  for (const auto & c : cases)
  {
    mend::trainOptions options;
    std::string out;
    std::string err;
    std::vector<std::string> words{ "m.tsv", "p" };
    // The two positional words come first and the case's options follow them.
    words.insert(words.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(parseWords(words, options, out, err), runAsked) << err;
    EXPECT_EQ(options.learner, mend::learnerKind::trees);
    EXPECT_EQ(options.iterations, c.iterations);
    EXPECT_EQ(options.treeDepth, c.depth);
    // The parsed text and the literal must round to the same double, so 0.05 is compared exactly
    // and "1e3" must read as 1000.
    EXPECT_EQ(options.treeLearningRate, c.rate);
    EXPECT_EQ(options.treeMinHessian, c.hessian);
    EXPECT_EQ(options.treeL2, c.l2);
  }
  mend::trainOptions stumps;
  std::string out;
  std::string err;
  ASSERT_EQ(parseWords({ "m.tsv", "p", "--learner", "stumps" }, stumps, out, err), runAsked) << err;
  EXPECT_EQ(stumps.learner, mend::learnerKind::stumps);
  // Naming the stumps explicitly must give the same iteration count as leaving the learner out;
  // the trees' default must not leak in.
  EXPECT_EQ(stumps.iterations, mend::trainDefaults::iterations);
}

TEST(TrainCommandLine, UsageErrorsGiveStatusTwoWithOneLineReason)
{
  // `message` is a part of the expected line, not the whole of it. Many cases sit just past a
  // limit: radius 101 where 100 is the largest, depth 0 and 13 around 1 to 12, seed 2^64. An
  // option given as "--dilate=" has a value, the empty one, and so gets another message than
  // "--dilate" at the end of the line.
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
    { { "m.tsv", "p", "--learner", "forest" }, "--learner must be stumps or trees, not 'forest'" },
    { { "m.tsv", "p", "--learner", "Trees" }, "--learner must be stumps or trees, not 'Trees'" },
    // The tree settings would be ignored by the stumps: refused, default learner or named.
    { { "m.tsv", "p", "--depth", "3" }, "--depth applies to --learner trees only, not to the default stumps" },
    { { "m.tsv", "p", "--learner", "stumps", "--l2", "1" }, "--l2 applies to --learner trees only" },
    { { "m.tsv", "p", "--learning-rate", "0.5" }, "--learning-rate applies to --learner trees only" },
    { { "m.tsv", "p", "--min-hessian", "1" }, "--min-hessian applies to --learner trees only" },
    { { "m.tsv", "p", "--learner", "trees", "--depth", "0" }, "--depth must be a whole number from 1 to 12, not '0'" },
    { { "m.tsv", "p", "--learner", "trees", "--depth", "13" }, "--depth must be a whole number from 1 to 12" },
    { { "m.tsv", "p", "--learner", "trees", "--learning-rate", "0" },
      "--learning-rate must be a number with 0 < F <= 1" },
    { { "m.tsv", "p", "--learner", "trees", "--learning-rate", "1.01" }, "0 < F <= 1" },
    { { "m.tsv", "p", "--learner", "trees", "--min-hessian", "-1" },
      "--min-hessian must be a finite number of 0 or more, not '-1'" },
    { { "m.tsv", "p", "--learner", "trees", "--min-hessian", "nan" }, "--min-hessian must be a finite number" },
    { { "m.tsv", "p", "--learner", "trees", "--l2", "inf" }, "--l2 must be a finite number of 0 or more, not 'inf'" },
    { { "m.tsv", "p", "--learner", "trees", "--l2", "1x" }, "--l2 must be a finite number" },
    { { "m.tsv", "p", "--learner", "trees", "--l2=" }, "--l2 must be a finite number of 0 or more, not ''" },
  };
  for (const auto & c : cases)
  {
    // Fresh options for each case, so that nothing set by one line can hide or cause an error in
    // the next.
    mend::trainOptions options;
    std::string out;
    std::string err;
    EXPECT_EQ(parseWords(c.words, options, out, err), mend::trainUsageFailure) << c.message;
    const auto lines = splitLines(err);
    // Fatal, because the checks below read lines[0], which does not exist when nothing was
    // printed.
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0].rfind("trainMend: ", 0), 0u) << lines[0];
    EXPECT_TRUE(contains(lines[0], c.message)) << lines[0];
    // The reason belongs on standard error alone, so that output sent to a file or another program
    // stays free of it.
    EXPECT_TRUE(out.empty());
  }
}

TEST(TrainCommandLine, HelpAndVersionAndExitStatusesOfTheProgram)
{
  // From here the built program runs as a process of its own, which also covers the step from
  // parse result to exit status that parseWords leaves out.
  const runResult help = runTool("trainMend", { "--help" });
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(contains(help.out, "Usage: trainMend MANIFEST OUTPUT_PREFIX [options]"));
  EXPECT_TRUE(contains(help.out, "--sample-rate F"));
  EXPECT_TRUE(help.err.empty());

  const runResult version = runTool("trainMend", { "-V" });
  EXPECT_EQ(version.exitCode, 0);
  // Only the start is compared, so the test survives a change of version number.
  EXPECT_EQ(version.out.rfind("trainMend ", 0), 0u) << version.out;

  const runResult none = runTool("trainMend", {});
  // Written as the number 2 rather than the constant, because scripts that call the program see
  // the number.
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(contains(none.err, "MANIFEST and OUTPUT_PREFIX are required"));

  tempDir dir;
  const runResult missing = runTool("trainMend", { dir.file("none.tsv"), dir.file("model") });
  // The command line is well formed but the manifest does not exist in the fresh folder. That is a
  // failed run with status 1, as opposed to a usage error with status 2.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(splitLines(missing.err).size(), 1u) << missing.err;
  EXPECT_TRUE(contains(missing.err, "cannot read manifest"));
}
