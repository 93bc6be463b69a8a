// The correction run end to end: the built labelMend on tiny NIfTI files, and
// the memory a run needs, refused before any work when it cannot fit.
#include "driver/correctionRun.h"
#include "common/imageFiles.h"
#include "common/memoryInfo.h"
#include "common/voxelChecks.h"
#include "driver/commandLine.h"
#include "driver/memoryNeed.h"
#include "phantom/wholeBrain.h"
#include "runFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <cstdio>
#include <unistd.h>

using namespace mendTest;

namespace
{

std::string
usageFor(const std::string & program)
{
  std::ostringstream err;
  mend::printUsage(program, err);
  return err.str();
}

bool
isEmptyFolder(const std::string & path)
{
  return std::filesystem::is_empty(path);
}

// Host labels 0..3 in a 4x3x2 image stored as 16-bit integers, the way label
// images usually are, with the non-default test geometry.
struct hostRun
{
  tempDir dir;
  std::string host = dir.file("host.nii.gz");
  std::string prefix = dir.file("models/none");
  std::string output = dir.file("corrected.nii.gz");
  VolumePointer image =
    createHostImage({ 4, 3, 2 }, { 0, 1, 1, 0, 2, 2, 0, 0, 3, 0, 0, 1, 0, 0, 0, 0, 1, 1, 2, 0, 0, 3, 3, 0 });

  hostRun() { writeImageAs<short>(*image, host); }
};

TEST(CorrectionRun, TooFewArgumentsPrintOnlyTheUsage)
{
  tempDir dir;
  for (const std::vector<std::string> & args :
       { std::vector<std::string>{}, { "host.nii" }, { "host.nii", dir.file("prefix") } })
  {
    const runResult result = runTool("labelMend", args, dir.path());
    EXPECT_EQ(result.exitCode, 255) << args.size();
    EXPECT_EQ(result.out, "") << args.size();
    EXPECT_EQ(result.err, usageFor(toolPath("labelMend"))) << args.size();
  }
  EXPECT_TRUE(isEmptyFolder(dir.path()));
}

TEST(CorrectionRun, WithoutProgramNameTheUsageNamesLabelMend)
{
  const char * argv[] = { nullptr };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(mend::runCorrection(0, argv, out, err), -1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), usageFor("labelMend"));
}

TEST(CorrectionRun, WithoutModelsWritesAllZeroFloatImageWithHostGeometry)
{
  hostRun run;
  const runResult result = runTool("labelMend", { run.host, run.prefix, run.output });
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // The output lines stay as documented; the warning goes to standard error.
  EXPECT_EQ(result.err.rfind("warning: no label from 0 to 3 has a model under the prefix '" + run.prefix + "'", 0), 0u)
    << result.err;
  const std::vector<std::string> expected = {
    run.host,    "4:3:2",     "feature #:0", "maskFlag:0  ", "label #: 3",
    "Tlabel  0", "Tlabel  1", "Tlabel  2",   "Tlabel  3",    "saving corrected segmentation to " + run.output,
    "finished.."
  };
  EXPECT_EQ(splitLines(result.out), expected);
  EXPECT_EQ(result.out.back(), '\n');
  ASSERT_TRUE(fileExists(run.output));
  EXPECT_EQ(fileComponentType(run.output), itk::IOComponentEnum::FLOAT);
  auto written = readImage(run.output);
  expectSameGeometry(*written, *run.image);
  EXPECT_EQ(voxels(*written), std::vector<float>(24, 0.0f));
}

TEST(CorrectionRun, LabelWithParamFileOnlyIsSkippedAfterItsFileName)
{
  hostRun run;
  std::filesystem::create_directories(run.dir.file("models"));
  writeTextFile(paramFileFor(run.prefix, 0), "1 0 0 0 0\n");
  writeTextFile(paramFileFor(run.prefix, 2), "1 0 0 0 0\n");
  const runResult result = runTool("labelMend", { run.host, run.prefix, run.output });
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> lines = splitLines(result.out);
  const std::vector<std::string> tail = { "label #: 3",
                                          "Tlabel  0",
                                          paramFileFor(run.prefix, 0),
                                          "Tlabel  1",
                                          "Tlabel  2",
                                          paramFileFor(run.prefix, 2),
                                          "Tlabel  3",
                                          "saving corrected segmentation to " + run.output,
                                          "finished.." };
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);
  EXPECT_EQ(voxels(*readImage(run.output)), std::vector<float>(24, 0.0f));
}

TEST(CorrectionRun, DamagedModelFileEndsRunWithOneLine)
{
  hostRun run;
  std::filesystem::create_directories(run.dir.file("models"));
  writeTextFile(paramFileFor(run.prefix, 1), "1 0 0\n");
  const runResult result = runTool("labelMend", { run.host, run.prefix, run.output });
  EXPECT_EQ(result.exitCode, 255);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("model param file '" + paramFileFor(run.prefix, 1) + "' is damaged", 0), 0u)
    << lines.back();
  EXPECT_EQ(result.out.find("Tlabel  2"), std::string::npos) << "no later label is visited";
  EXPECT_FALSE(fileExists(run.output));
}

TEST(CorrectionRun, IcmWithoutModelsRunsOnEmptyLabelList)
{
  hostRun run;
  const runResult result = runTool("labelMend", { run.host, run.prefix, run.output, "-mrf", "ICM[0.3,4]" });
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> lines = splitLines(result.out);
  const std::vector<std::string> head = { run.host,
                                          "4:3:2",
                                          "ICM parameters: 0.3 , 4",
                                          "feature #:0",
                                          "maskFlag:0  ",
                                          "label #: 3",
                                          "Tlabel  0",
                                          "Tlabel  1",
                                          "Tlabel  2",
                                          "Tlabel  3",
                                          "start ICM MRF optimization..." };
  ASSERT_GE(lines.size(), head.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(lines[lines.size() - 2], "saving corrected segmentation to " + run.output);
  EXPECT_EQ(lines.back(), "finished..");
  EXPECT_EQ(voxels(*readImage(run.output)), std::vector<float>(24, 0.0f));
}

// The run visits every label from 0 up to the largest host label (the rule
// itself, truncation, NaN and the refusals, is the table of voxelChecksTest).
TEST(CorrectionRun, VisitsEveryLabelUpToTheLargestHostLabel)
{
  tempDir dir;
  const std::string host = dir.file("host.mha");
  writeImage(*createHostImage({ 2, 2, 1 }, { 0, 2.7f, 1, 0.5f }), host);
  const std::string output = dir.file("out.nii.gz");
  const runResult result = runTool("labelMend", { host, dir.file("none"), output });
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> expected = {
    host,           "2:2:1",      "feature #:0",
    "maskFlag:0  ", "label #: 2", "Tlabel  0",
    "Tlabel  1",    "Tlabel  2",  "saving corrected segmentation to " + output,
    "finished.."
  };
  EXPECT_EQ(splitLines(result.out), expected);
}

TEST(CorrectionRun, UnreadableHostEndsBeforeOptionsAreLookedAt)
{
  tempDir dir;
  const std::string garbage = dir.file("garbage.nii.gz");
  writeTextFile(garbage, "not an image");
  for (const std::string & host : { dir.file("missing.nii.gz"), garbage })
  {
    const std::string output = dir.file("out.nii.gz");
    const runResult result = runTool("labelMend", { host, dir.file("none"), output, "-mrf", "ICM[-1]" });
    EXPECT_EQ(result.exitCode, 255) << host;
    const std::vector<std::string> lines = splitLines(result.out);
    if (host != garbage)
    {
      // A missing file is named on one line.
      EXPECT_EQ(lines, (std::vector<std::string>{ host, "image '" + host + "' does not exist" }));
      EXPECT_FALSE(fileExists(output));
      continue;
    }
    ASSERT_GE(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], host);
    EXPECT_EQ(lines[1], "ExceptionObject caught !");
    // The image library's own description follows.
    EXPECT_NE(result.out.find("itk::ImageFileReaderException"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("ICM parameters"), std::string::npos);
    EXPECT_FALSE(fileExists(output));
  }
}

// The output's folder is checked before any label is worked on, so a typo
// costs nothing and leaves nothing.
TEST(CorrectionRun, OutputInMissingFolderFailsBeforeAnyWorkAndWritesNothing)
{
  hostRun run;
  const std::string output = run.dir.file("no/such/folder/out.nii.gz");
  const runResult result = runTool("labelMend", { run.host, run.prefix, output });
  EXPECT_EQ(result.exitCode, 255);
  const std::vector<std::string> lines = splitLines(result.out);
  const std::string refusal = "output image '" + output + "' cannot be written: its folder '" +
                              run.dir.file("no/such/folder/") + "' does not exist";
  EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end()) << result.out;
  EXPECT_EQ(result.out.find("Tlabel"), std::string::npos) << result.out;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "finished.."), lines.end());
  EXPECT_FALSE(fileExists(run.dir.file("no")));
}

TEST(CorrectionRun, MissingExclusionImageEndsRunAtLabelWithoutModel)
{
  hostRun run;
  const std::string missing = run.dir.file("missing-exclusion.nii.gz");
  const runResult result = runTool("labelMend", { run.host, run.prefix, run.output, "-x", "2", missing });
  EXPECT_EQ(result.exitCode, 255);
  const std::vector<std::string> lines = splitLines(result.out);
  const std::vector<std::string> head = { run.host,      "4:3:2",        "excluded: 2 " + missing,
                                          "feature #:0", "maskFlag:0  ", "label #: 3",
                                          "Tlabel  0",   "Tlabel  1",    "image '" + missing + "' does not exist" };
  ASSERT_GE(lines.size(), head.size()) << result.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(result.out.find("Tlabel  2"), std::string::npos);
  EXPECT_FALSE(fileExists(run.output));
}

TEST(CorrectionRun, ExclusionImagesAreReadForLabelsWithoutModel)
{
  hostRun run;
  const std::string exclusion = run.dir.file("exclusion.nii.gz");
  writeImage(*createImage({ 4, 3, 2 }, 1.0f), exclusion);
  // Labels 7 and -1 are never visited, so their missing files are never opened.
  const runResult result = runTool("labelMend",
                                   { run.host,
                                     run.prefix,
                                     run.output,
                                     "-x",
                                     "1",
                                     exclusion,
                                     "-x",
                                     "3",
                                     exclusion,
                                     "-x",
                                     "7",
                                     run.dir.file("never.nii"),
                                     "-x",
                                     "-1",
                                     run.dir.file("never.nii") });
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> lines = splitLines(result.out);
  const std::vector<std::string> tail = { "label #: 3",
                                          "Tlabel  0",
                                          "using exclusion mask: " + exclusion,
                                          "Tlabel  1",
                                          "Tlabel  2",
                                          "using exclusion mask: " + exclusion,
                                          "Tlabel  3",
                                          "saving corrected segmentation to " + run.output,
                                          "finished.." };
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);
  EXPECT_EQ(voxels(*readImage(run.output)), std::vector<float>(24, 0.0f));
}

TEST(CorrectionRun, ExclusionImageOfOtherSizeIsRefused)
{
  hostRun run;
  const std::string exclusion = run.dir.file("small.nii.gz");
  writeImage(*createImage({ 4, 3, 1 }, 1.0f), exclusion);
  const runResult result = runTool("labelMend", { run.host, run.prefix, run.output, "-x", "0", exclusion });
  EXPECT_EQ(result.exitCode, 255);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exclusion image '" + exclusion + "' is 4x3x1 but the segmentation is 4x3x2");
  EXPECT_EQ(result.out.find("Tlabel"), std::string::npos);
  EXPECT_FALSE(fileExists(run.output));
}

TEST(CorrectionRun, NegativeIcmParametersEndRunAfterTheHostLines)
{
  hostRun run;
  const runResult result =
    runTool("labelMend", { run.host, run.prefix, run.output, "-mrf", "ICM[-0.1,5]", "-x", "1", "a.nii" });
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.out, run.host + "\n4:3:2\nICM parameters: -0.1 , 5\nthe ICM parameters cannot be negative!..");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fileExists(run.output));
}

TEST(CorrectionRun, OptionMissingItsWordEndsRunAfterTheHostLines)
{
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
    { { "-f" }, "option -f needs a feature image name" },
    { { "-m" }, "option -m needs a mask image name" },
    { { "-p" }, "option -p needs a file-name pattern" },
    { { "-x" }, "option -x needs a label and an exclusion image name" },
    { { "-x", "3" }, "option -x needs a label and an exclusion image name" },
  };
  hostRun run;
  for (const auto & [options, message] : cases)
  {
    std::vector<std::string> args = { run.host, run.prefix, run.output };
    args.insert(args.end(), options.begin(), options.end());
    const runResult result = runTool("labelMend", args);
    EXPECT_EQ(result.exitCode, 255) << message;
    EXPECT_EQ(result.out, run.host + "\n4:3:2\n" + message + "\n");
    EXPECT_FALSE(fileExists(run.output));
  }
}

TEST(CorrectionRun, BadFileNamePatternIsRefusedBeforeAnyLabel)
{
  hostRun run;
  for (const std::vector<std::string> & options :
       { std::vector<std::string>{ "-p", "post%s.nii.gz" }, { "-f", "f%d.nii", "f%n.nii" }, { "-m", "mask%d%d.nii" } })
  {
    std::vector<std::string> args = { run.host, run.prefix, run.output };
    args.insert(args.end(), options.begin(), options.end());
    const runResult result = runTool("labelMend", args);
    EXPECT_EQ(result.exitCode, 255) << options.back();
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(options.back()), std::string::npos)
      << "the message names the pattern: " << lines.back();
    EXPECT_EQ(result.out.find("label #:"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.dir.path()), {}), 1) << "only the host is there";
  }
}

} // namespace

// The forecast in bytes: what is held already, 3 MB of work buffers and 3 MB
// more per image read, 4 bytes a voxel for each float image (two with -x),
// the decisions (4 bytes, the label width and the foreground mask's byte a
// voxel of their box), the label that needs most (its region mask beside
// its offsets, its map and with -p the full map), and with -mrf every map;
// 4 % more for the allocator; in whole float volumes of the host's size,
// rounded up. (The figures in the comments are before the 4 %.)
TEST(CorrectionMemory, NeedCountsEveryStoreTheRunHolds)
{
  struct needCase
  {
    const char * name;
    std::vector<std::string> options;
    int maxLabel;
    bool withLabels;
    std::uint64_t bytes;
  };
  const std::vector<needCase> cases = {
    // 10 + 3 + 6 x 0.5 + (0.4 + 0.8 + 1.6) MB
    { "no options: the larger label's box, offsets and map", {}, 3, true, 19552000 },
    { "two features, -x and -p, labels in 2 bytes",
      { "-f", "a.nii", "-f", "b.nii", "-x", "1", "x.nii", "-p", "p%d.nii" },
      300,
      true,
      // 10 + 12 + 16 + 7 x 0.5 + (0.4 + 0.8 + 1.6 + 4)
      50232000 },
    { "-mrf keeps both maps", { "-mrf", "ICM[0.1,1]" }, 3, true, 22048000 },
    { "mask and -mrf, labels in 4 bytes", { "-m", "m.nii", "-mrf", "ICM[0.1,1]" }, 70000, true, 30888000 },
    { "no label with a region: the host and the work buffers", {}, 3, false, 13520000 },
  };
  for (const needCase & c : cases)
  {
    std::vector<std::string> words = { "labelMend", "host.nii", "model", "out.nii" };
    words.insert(words.end(), c.options.begin(), c.options.end());
    std::vector<const char *> argv;
    for (const std::string & word : words)
    {
      argv.push_back(word.c_str());
    }
    mend::RunOptions options;
    std::ostringstream out;
    ASSERT_EQ(mend::parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out), 0) << c.name;
    mend::hostMemoryFacts facts;
    facts.hostVoxels = 1000000;
    facts.heldBytes = 10000000;
    if (c.withLabels)
    {
      facts.decisionVoxels = 500000;
      facts.labels = { { 200000, 50000 }, { 400000, 100000 } };
    }
    const mend::runMemoryNeed need = mend::correctionMemoryNeed(options, facts, c.maxLabel);
    EXPECT_EQ(need.bytes, c.bytes) << c.name;
    EXPECT_EQ(need.volumes, (c.bytes + 3999999) / 4000000) << c.name;
  }
}

// Only param files of labels up to the largest count: not the learner files,
// not names with more after the number, not labels the host does not hold.
TEST(CorrectionMemory, ModelFilesAreTheParamFilesOfHostLabels)
{
  tempDir dir;
  const std::string prefix = dir.file("model");
  for (int label : { 0, 1, 2, 9, 12 })
  {
    writeTextFile(paramFileFor(prefix, label), "");
  }
  writeTextFile(paramFileFor(prefix, 3) + "x", "");
  writeTextFile(dir.file("model-AdaBoostResults-Tlabel4"), "");
  writeTextFile(dir.file("other-AdaBoostResults-param-Tlabel5"), "");
  EXPECT_EQ(mend::countModelFiles(prefix, 9), 4u);
  EXPECT_EQ(mend::countModelFiles(prefix, 12), 5u);
  EXPECT_EQ(mend::countModelFiles(dir.file("missing/model"), 12), 0u);
}

// labelMend adds up the stores of the whole run (with ICM the posterior map
// of every label, each for its label's box) before it makes any of them.
// Each label here touches the six faces of the grid, so its box, and its
// kept map, is the whole grid.
TEST(MemoryCheck, LabelMendRefusesARunThatCannotFit)
{
  tempDir dir;
  const std::array<unsigned, 3> size{ { 128, 128, 64 } };
  const std::uint64_t volumeBytes = std::uint64_t{ 128 } * 128 * 64 * 4;
  // A fifth more than the memory available now: other processes come and go.
  const std::uint64_t maps = mend::usableMemoryBytes() / volumeBytes * 6 / 5 + 10;
  // Six distinct face voxels per label: 126 x 62 labels at most.
  if (mend::usableMemoryBytes() == 0 || maps > 126 * 62)
  {
    GTEST_SKIP() << "this machine's memory is unknown or too large to exceed with " << maps << " label models";
  }
  auto host = createImage(size);
  for (std::uint64_t label = 1; label <= maps; ++label)
  {
    const long a = 1 + static_cast<long>(label % 126);
    const long b = 1 + static_cast<long>(label / 126);
    const float value = static_cast<float>(label);
    setVoxel(*host, 0, a, b, value);
    setVoxel(*host, 127, a, b, value);
    setVoxel(*host, a, 0, b, value);
    setVoxel(*host, a, 127, b, value);
    setVoxel(*host, a, b, 0, value);
    setVoxel(*host, a, b, 63, value);
  }
  const std::string hostFile = dir.file("host.nii.gz");
  writeImage(*host, hostFile);
  const std::string prefix = dir.file("model");
  for (std::uint64_t label = 1; label <= maps; ++label)
  {
    writeTextFile(paramFileFor(prefix, static_cast<int>(label)), "1 0 0 0 0\n");
  }
  const runResult label = runTool("labelMend", { hostFile, prefix, dir.file("out.nii.gz"), "-mrf", "ICM[0.1,1]" });
  EXPECT_EQ(label.exitCode, 255);
  const std::regex refusal("segmentation '" + hostFile +
                           "': this run needs about ([0-9.]+) MB of memory \\(([0-9]+) volumes of 128x128x64 voxels\\) "
                           "but only [0-9.]+ MB are available");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(label.out, found, refusal)) << label.out;
  // Every map is a whole volume, and the host, the decisions and the masks come on top.
  EXPECT_GT(std::stoull(found[2]), maps);
  EXPECT_GE(std::stod(found[1]) * 1e6, static_cast<double>(maps * volumeBytes));
  EXPECT_EQ(label.out.find("Tlabel"), std::string::npos) << label.out;
  EXPECT_FALSE(fileExists(dir.file("out.nii.gz")));
}

namespace
{

const char * const timeProgram = "/usr/bin/time";

// The resident peak (bytes) of labelMend run on `args`, as /usr/bin/time
// measures it; 0 when it did not exit with `exitCode`. (A child forked from
// this test would count the test's own peak: fork copies it, and exec keeps it.)
std::uint64_t
peakOfRun(const std::vector<std::string> & args, int exitCode)
{
  std::vector<std::string> words = { "-f", "peak %M", toolPath("labelMend") };
  words.insert(words.end(), args.begin(), args.end());
  const runResult run = runProgram(timeProgram, words);
  const std::vector<std::string> lines = splitLines(run.err);
  unsigned long long kilobytes = 0;
  if (run.exitCode != exitCode || lines.empty() || std::sscanf(lines.back().c_str(), "peak %llu", &kilobytes) != 1)
  {
    return 0;
  }
  return static_cast<std::uint64_t>(kilobytes) * 1024;
}

} // namespace

// The forecast of real runs on a whole-brain phantom, whose volumes dominate
// what the program itself holds, against their measured peaks: never below,
// and at most 15 % above, for each option that adds a store. What the process
// holds before the forecast is measured by the same run refused at its output
// name, right after the host is read.
TEST(MemoryCheck, ForecastIsWithinFifteenPercentAboveThePeak)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the measured peak meaningless";
#endif
  if (access(timeProgram, X_OK) != 0)
  {
    GTEST_SKIP() << timeProgram << " is not there to measure the peaks";
  }
  tempDir dir;
  const mend::phantomSubject brain = mend::makeWholeBrainPhantom(3, 1);
  writeImage(*brain.host, dir.file("host.nii.gz"));
  writeImage(*brain.image, dir.file("image.nii.gz"));
  writeImage(*brain.manual, dir.file("mask.nii.gz"));
  // Entry 3, with patch radius 0, is the host label at the voxel: +1 where it is at most 2.5.
  for (int label = 1; label <= 3; ++label)
  {
    writeModelFiles(dir.file("m"), label, "1 0 0 0 0\n", "1 1 0.1 3 -1 2.5 0.1\n");
  }
  const struct
  {
    const char * what;
    std::vector<std::string> options;
  } cases[] = {
    { "plain", {} },
    { "two feature images", { "-f", dir.file("image.nii.gz"), dir.file("image.nii.gz") } },
    { "posterior maps", { "-p", dir.file("post%d.nii.gz") } },
    { "ICM", { "-mrf", "ICM" } },
    { "an exclusion image", { "-x", "2", dir.file("mask.nii.gz") } },
    { "a mask", { "-m", dir.file("mask.nii.gz") } },
  };
  const VolumePointer host = mend::readVolume(dir.file("host.nii.gz"));
  const int maxLabel = mend::findLargestLabel(*host, "segmentation", "host.nii.gz");
  for (const auto & c : cases)
  {
    std::vector<std::string> args = { dir.file("host.nii.gz"), dir.file("m"), dir.file("out.nii.gz") };
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::uint64_t measured = peakOfRun(args, 0);
    std::vector<std::string> refused = args;
    refused[2] = dir.file("missing/out.nii.gz");
    const std::uint64_t held = peakOfRun(refused, 255);
    ASSERT_GT(measured, 0u) << c.what;
    ASSERT_GT(held, 0u) << c.what;

    std::vector<const char *> argv = { "labelMend" };
    for (const std::string & arg : args)
    {
      argv.push_back(arg.c_str());
    }
    mend::RunOptions options;
    std::ostringstream out;
    ASSERT_EQ(mend::parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out), 0) << c.what;
    mend::hostMemoryFacts facts = mend::surveyHostMemory(options, *host, maxLabel);
    facts.heldBytes = held;
    const std::uint64_t forecast = mend::correctionMemoryNeed(options, facts, maxLabel).bytes;
    EXPECT_GE(forecast, measured) << c.what;
    EXPECT_LE(static_cast<double>(forecast), 1.15 * static_cast<double>(measured)) << c.what;
  }
}
