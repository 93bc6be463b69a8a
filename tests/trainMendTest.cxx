// trainMend: command line, manifest, input checks, sampling, provenance, and
// end-to-end runs on tiny generated subjects (samples as labelMend builds them).
#include "boost/modelFiles.h"
#include "common/guardedRun.h"
#include "common/mendError.h"
#include "correct/featureVector.h"
#include "correct/regionOfInterest.h"
#include "phantom/phantoms.h"
#include "testSupport.h"
#include "train/inputCheck.h"
#include "train/manifest.h"
#include "train/memoryNeed.h"
#include "train/provenance.h"
#include "train/sampleBuilder.h"
#include "train/sampling.h"
#include "train/trainCommandLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

using namespace mendTest;
namespace fs = std::filesystem;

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
  // argv borrows the characters of `words`, which must stay unchanged until the parser returns.
  std::vector<const char *> argv{ "trainMend" };
  for (const auto & word : words)
  {
    argv.push_back(word.c_str());
  }
  std::ostringstream outStream;
  std::ostringstream errStream;
  // The lambda's result passes through when nothing is thrown. A parse error takes the other path:
  // runGuarded gives the failure status and writes the message to errStream.
  const int status = mend::runGuarded("trainMend",
                                      outStream,
                                      errStream,
                                      [&]()
                                      {
                                        const mend::toolRequest request = mend::parseTrainCommandLine(
                                          static_cast<int>(argv.size()), argv.data(), options);
                                        // Help and version end the program successfully without a
                                        // run; -1 marks that training would start.
                                        return request.help || request.version ? mend::trainSuccess : runAsked;
                                      });
  out = outStream.str();
  err = errStream.str();
  return status;
}

// How many of `voxelCount` voxels the sampler of (seed, label, subject) takes.
std::int64_t
countTakenVoxels(std::uint64_t seed, int label, std::size_t subjectIndex, double rate, std::int64_t voxelCount)
{
  mend::voxelSampler sampler(seed, label, subjectIndex, rate);
  // One call of take() stands for one voxel, in order, so the count depends on the stream's
  // parameters and on how many voxels are asked about, not on where they lie.
  std::int64_t taken = 0;
  for (std::int64_t i = 0; i < voxelCount; ++i)
  {
    taken += sampler.take() ? 1 : 0;
  }
  return taken;
}

} // namespace

// ---------------------------------------------------------------- label lists

TEST(TrainLabelList, ParsesItemsAndRanges)
{
  // The result is sorted and free of duplicates: "7,3,3,1-2" gives 1, 2, 3, 7. A range includes
  // both ends, so "4-4" is one label. 16777216 is 2^24, up to which a float voxel can hold each
  // whole number exactly.
  const struct
  {
    const char * text;
    std::vector<int> labels;
  } cases[] = {
    { "1", { 1 } },   { "1,2,5-7", { 1, 2, 5, 6, 7 } }, { "0", { 0 } }, { "7,3,3,1-2", { 1, 2, 3, 7 } },
    { "4-4", { 4 } }, { "16777216", { 16777216 } },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::parseTrainLabelList(c.text), c.labels) << c.text;
  }
}

TEST(TrainLabelList, RefusesFaultyItems)
{
  // A dash is read as a range sign, so "-1" is a range with an empty start and "1-" one with an
  // empty end; both report ''. The split is at the first dash, which makes '2-3' the faulty end of
  // "1-2-3".
  const struct
  {
    const char * text;
    const char * message;
  } cases[] = {
    { "", "empty item" },     { "1,", "empty item" }, { "1,,2", "empty item" },
    { "a", "not 'a'" },       { "-1", "not ''" },     { "3-1", "runs backwards" },
    { "1-", "not ''" },       { "1.5", "not '1.5'" }, { "16777217", "from 0 to 16777216" },
    { "1-2-3", "not '2-3'" },
  };
  for (const auto & c : cases)
  {
    const std::string message = errorOf([&] { mend::parseTrainLabelList(c.text); });
    EXPECT_TRUE(contains(message, c.message)) << c.text << ": " << message;
  }
}

// ---------------------------------------------------------------- command line

TEST(TrainCommandLine, FillsOptionsInAnyPositionAndForm)
{
  mend::trainOptions options;
  std::string out;
  std::string err;
  // The seed is the largest 64-bit value, which would be lost if the parser went through a signed
  // or floating-point number.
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
  // Program name plus 14 words: an option joined to its value by '=' counts as one word.
  EXPECT_EQ(options.commandLine.size(), 15u);
  EXPECT_EQ(options.commandLine[0], "trainMend");

  mend::trainOptions defaults;
  // "-p 2" gives one radius for the three axes; what is not named must come from trainDefaults.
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
  // Each case has a single fault and expects a part of its message. "0.5x" checks that trailing
  // characters are refused instead of being cut off, and "nan" that a value for which comparisons
  // are false does not slip through the range check.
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
    // Stops the test when there is no line or more than one, since lines[0] is read next.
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

  // No arguments at all is a usage error, not a request for help: status 2 and nothing on standard
  // output.
  const runResult none = runTool("trainMend", {});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(contains(none.err, "MANIFEST and OUTPUT_PREFIX are required"));

  tempDir dir;
  const runResult missing = runTool("trainMend", { dir.file("none.tsv"), dir.file("model") });
  // Status 1 tells a run that failed on its inputs from a mistyped command line, which gives 2.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(splitLines(missing.err).size(), 1u) << missing.err;
  EXPECT_TRUE(contains(missing.err, "cannot read manifest"));
}

// ---------------------------------------------------------------- manifest

TEST(TrainManifest, ReadsColumnsInHeaderOrderAndResolvesPaths)
{
  const std::string text = "# training set\n"
                           "\n"
                           "subject\tfeature2\thost\tmask\tmanual\tfeatureT1\r\n"
                           "s1\tf2-%d.nii\th1.nii\tm%03d.nii\tman1.nii\t/abs/t1.nii\r\n"
                           "   \n"
                           "# a comment\n"
                           "\tsub/f2.nii\tsub/h2.nii\tm.nii\t sub/man2.nii \tt1b.nii\n";
  const mend::trainingManifest manifest = mend::parseManifest(text, "data/set/m.tsv");
  EXPECT_TRUE(manifest.hasMask);
  // Feature columns keep the order of the header, whatever their names: index 0 means feature2 and
  // index 1 featureT1 in the calls below.
  EXPECT_EQ(manifest.featureColumns, (std::vector<std::string>{ "feature2", "featureT1" }));
  ASSERT_EQ(manifest.subjects.size(), 2u);
  const auto & first = manifest.subjects[0];
  EXPECT_EQ(first.line, 4);
  EXPECT_EQ(first.name, "s1");
  EXPECT_EQ(first.host, "data/set/h1.nii");
  EXPECT_EQ(first.manual, "data/set/man1.nii");
  // The label fills the conversion in the cell, so %03d with label 7 gives 007. The folder of the
  // manifest is put in front of relative names.
  EXPECT_EQ(mend::maskFileName(first, 7), "data/set/m007.nii");
  EXPECT_EQ(mend::featureFileName(first, 0, 12), "data/set/f2-12.nii");
  // An absolute path is left alone, and a cell without a conversion names the same file for
  // whichever label is asked.
  EXPECT_EQ(mend::featureFileName(first, 1, 12), "/abs/t1.nii");
  const auto & second = manifest.subjects[1];
  EXPECT_EQ(second.line, 7);
  // The second row starts with a tab: an empty subject cell is accepted, unlike an empty host or
  // manual cell.
  EXPECT_EQ(second.name, "");
  // The cell has a blank on either side in the text; both are trimmed before the folder is added.
  EXPECT_EQ(second.manual, "data/set/sub/man2.nii");

  // A '%' in the manifest's folder is part of the name, never a conversion.
  const mend::trainingManifest percent =
    mend::parseManifest("host\tmanual\tfeature1\nh.nii\tm.nii\tf%d.nii\n", "runs/50%d/m.tsv");
  // Only the cell's own %d is replaced by 3, and the one in the folder name "50%d" stays.
  EXPECT_EQ(mend::featureFileName(percent.subjects[0], 0, 3), "runs/50%d/f3.nii");

  // A manifest named without a folder leaves relative names as they are. The mask and feature
  // columns are optional.
  const mend::trainingManifest here = mend::parseManifest("host\tmanual\nh.nii\tm.nii\n", "m.tsv");
  EXPECT_FALSE(here.hasMask);
  EXPECT_TRUE(here.featureColumns.empty());
  EXPECT_EQ(here.subjects[0].host, "h.nii");
}

TEST(TrainManifest, ErrorsNameTheLine)
{
  const struct
  {
    const char * text;
    const char * message;
  } cases[] = {
    { "manual\tfeature1\nm.nii\tf.nii\n", "m.tsv' line 1: the header has no 'host' column" },
    { "host\tfeature1\nh.nii\tf.nii\n", "line 1: the header has no 'manual' column" },
    { "host\tmanual\tfeat\n", "line 1: unknown column 'feat'" },
    { "host\tmanual\thost\n", "line 1: column 'host' is named twice" },
    { "host\t\tmanual\n", "line 1: column 2 of the header has no name" },
    { "host\tmanual\nh.nii\tm.nii\textra.nii\n", "line 2: 3 cells but the header names 2 columns" },
    { "#c\nhost\tmanual\tfeature1\n\nh.nii\tm.nii\n", "line 4: 2 cells but the header names 3 columns" },
    { "host\tmanual\nh.nii\t \n", "line 2: the 'manual' cell is empty" },
    { "host\tmanual\tmask\nh.nii\tm.nii\tmask%s.nii\n", "line 2: 'mask' cell 'mask%s.nii'" },
    { "host\tmanual\tfeature1\nh.nii\tm.nii\tf%d%d.nii\n", "line 2: 'feature1' cell 'f%d%d.nii'" },
    { "host\tmanual\n# nobody\n", "lists no subject" },
    { "# only a comment\n\n", "has no header line" },
  };
  for (const auto & c : cases)
  {
    const std::string message = errorOf([&] { mend::parseManifest(c.text, "m.tsv"); });
    EXPECT_TRUE(contains(message, c.message)) << c.text << "\n -> " << message;
  }
}

// ---------------------------------------------------------------- input checks

namespace
{

// A manifest on disk whose files are made by the caller.
std::string
writeManifest(const tempDir & dir, const std::string & text)
{
  // Calls in the same folder replace the manifest of the call before. A loop over cases must
  // therefore use one manifest before it writes the next.
  const std::string name = dir.file("subjects.tsv");
  writeTextFile(name, text);
  return name;
}

} // namespace

TEST(TrainInputCheck, RefusesMissingOddAndMismatchedFiles)
{
  tempDir dir;
  writeImage(*createImage({ 6, 5, 4 }), dir.file("h.nii.gz"));
  writeImage(*createImage({ 6, 5, 4 }), dir.file("m.nii.gz"));
  writeImage(*createImage({ 6, 5, 4 }), dir.file("f1.nii.gz"));
  // One slice less than the others, to be refused beside the 6x5x4 host.
  writeImage(*createImage({ 6, 5, 3 }), dir.file("small.nii.gz"));
  writeImage(*createImage({ 6, 5, 4 }), dir.file("mask1.nii.gz"));
  // The name promises an image but the content is text, so the check must look into the file, not
  // just at its name.
  writeTextFile(dir.file("text.nii.gz"), "not an image");
  {
    using Plane = itk::Image<float, 2>;
    // A 2-D file needs an image type of its own, because createImage makes volumes with three
    // axes.
    auto plane = Plane::New();
    Plane::RegionType region;
    region.SetSize({ { 6, 5 } });
    plane->SetRegions(region);
    plane->Allocate();
    plane->FillBuffer(0.0f);
    auto writer = itk::ImageFileWriter<Plane>::New();
    writer->SetFileName(dir.file("plane.nii.gz"));
    writer->SetInput(plane);
    writer->Update();
  }
  // An empty message means the case must pass. With labels 1 and 2 the mask cell expands to mask1
  // and mask2, and only mask1 exists. With an empty label list the same kind of cell gives no
  // per-label file to look for, so "f%d.nii.gz" passes.
  const struct
  {
    const char * rows;
    std::vector<int> labels;
    const char * message;
  } cases[] = {
    { "host\tmanual\nh.nii.gz\tm.nii.gz\n", {}, "" },
    { "host\tmanual\nnone.nii.gz\tm.nii.gz\n", {}, "line 2: host '" },
    { "host\tmanual\n\nh.nii.gz\tnone.nii.gz\n", {}, "line 3: manual '" },
    { "host\tmanual\nh.nii.gz\tsmall.nii.gz\n", {}, "small.nii.gz' is 6x5x3 but host '" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\tsmall.nii.gz\n", { 1 }, "feature1 '" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\ttext.nii.gz\n", { 1 }, "is not an image file" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\tplane.nii.gz\n", { 1 }, "is not a 3-D image (its size is 6x5)" },
    { "host\tmanual\tmask\nh.nii.gz\tm.nii.gz\tmask%d.nii.gz\n", { 1 }, "" },
    { "host\tmanual\tmask\nh.nii.gz\tm.nii.gz\tmask%d.nii.gz\n", { 1, 2 }, "mask '" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\tf%d.nii.gz\n", {}, "" },
  };
  for (const auto & c : cases)
  {
    // Read outside errorOf on purpose of the check: a manifest that does not parse throws here and
    // fails the test, instead of passing for a file error.
    const mend::trainingManifest manifest = mend::readManifest(writeManifest(dir, c.rows));
    const std::string message = errorOf([&] { mend::checkSubjectFiles(manifest, c.labels); });
    if (std::string(c.message).empty())
    {
      EXPECT_EQ(message, "(no error)") << c.rows;
    }
    else
    {
      EXPECT_TRUE(contains(message, c.message)) << c.rows << "\n -> " << message;
      // The program prints the message as one line, so it must hold no line feed.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // The size line names both files and both sizes.
  const mend::trainingManifest mismatch =
    mend::readManifest(writeManifest(dir, "host\tmanual\nh.nii.gz\tsmall.nii.gz\n"));
  EXPECT_EQ(errorOf([&] { mend::checkSubjectFiles(mismatch, {}); }),
            "manifest '" + dir.file("subjects.tsv") + "' line 2: manual '" + dir.file("small.nii.gz") +
              "' is 6x5x3 but host '" + dir.file("h.nii.gz") + "' is 6x5x4");

  // Only the folder part of the prefix has to exist; "model" itself is the start of file names
  // still to be written.
  EXPECT_TRUE(contains(errorOf([&] { mend::checkOutputPrefix(dir.file("nofolder/model")); }), "does not exist"));
  EXPECT_EQ(errorOf([&] { mend::checkOutputPrefix(dir.file("model")); }), "(no error)");
}

// ---------------------------------------------------------------- sampling

TEST(TrainSampling, RateOneTakesEveryVoxelAndStreamsAreIndependent)
{
  // Stops at the first voxel that is left out, which a rate of 1 must not allow at any point of
  // the stream.
  mend::voxelSampler all(5, 1, 0, 1.0);
  for (int i = 0; i < 10000; ++i)
  {
    ASSERT_TRUE(all.take());
  }
  EXPECT_EQ(countTakenVoxels(5, 1, 0, 1.0, 1234), 1234);

  // A fixed stream: the same decisions every time, about the asked fraction.
  const std::int64_t half = countTakenVoxels(1, 1, 0, 0.5, 100000);
  EXPECT_EQ(half, countTakenVoxels(1, 1, 0, 0.5, 100000));
  // For 100000 draws at rate 0.5 the standard deviation is about 158, so 1000 is more than six of
  // them. At rate 0.01 it is about 31, against a tolerance of 150. As the seed is fixed, the
  // result does not vary from run to run.
  EXPECT_NEAR(static_cast<double>(half), 50000.0, 1000.0);
  EXPECT_NEAR(static_cast<double>(countTakenVoxels(1, 1, 0, 0.01, 100000)), 1000.0, 150.0);

  // Label, subject and seed each change the stream.
  auto decisions = [](std::uint64_t seed, int label, std::size_t subject)
  {
    // 64 decisions at rate 0.5 are enough to tell streams apart: two unrelated ones would agree
    // throughout with a chance of 1 in 2^64.
    mend::voxelSampler sampler(seed, label, subject, 0.5);
    std::vector<bool> taken;
    for (int i = 0; i < 64; ++i)
    {
      taken.push_back(sampler.take());
    }
    return taken;
  };
  EXPECT_EQ(decisions(1, 2, 3), decisions(1, 2, 3));
  // The comparisons change one parameter at a time from (1, 2, 3): the label, then the subject,
  // then the seed.
  EXPECT_NE(decisions(1, 2, 3), decisions(1, 3, 3));
  EXPECT_NE(decisions(1, 2, 3), decisions(1, 2, 4));
  EXPECT_NE(decisions(1, 2, 3), decisions(2, 2, 3));
}

TEST(TrainSampling, SplitMixGivesItsPublishedSequence)
{
  // The first outputs of splitmix64 seeded with 0, as its reference code gives them:
  // any change of the generator would change every trained model.
  mend::splitMix64 generator(0);
  // next() advances the state, so these expectations hold only in this order on the same
  // generator.
  EXPECT_EQ(generator.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(generator.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(generator.next(), 0x06c45d188009454fULL);
}

// ---------------------------------------------------------------- provenance and memory

// Names reach the file as they are, whatever they hold; bytes that are not
// UTF-8 become U+FFFD, so the document always parses.
TEST(TrainProvenance, NamesOfEveryKindGiveAValidDocument)
{
  // `name` is put in and `read` is what the parsed document must give back. Quotes, backslashes
  // and control characters come back unchanged. Malformed bytes are replaced one by one, so the
  // two stray bytes after "bad" give two replacement characters and the three bytes of the
  // surrogate give three.
  const struct
  {
    const char * name;
    const char * read;
  } cases[] = {
    { "plain/path.nii", "plain/path.nii" },
    { "a\"b\\c", "a\"b\\c" },
    { "tab\there\nnl\x01", "tab\there\nnl\x01" },
    { "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac" },
    { "bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd" },
    { "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },                 // overlong '/'
    { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // a surrogate
  };
  for (const auto & c : cases)
  {
    mend::trainOptions options;
    options.commandLine = { "trainMend", c.name };
    mend::trainingManifest manifest;
    // The same odd name goes into the command line, the manifest name, the subject and the skip
    // reason, so that each place where text enters the document is tried.
    manifest.fileName = c.name;
    mend::trainingSubject subject;
    subject.line = 2;
    subject.name = c.name;
    subject.host = "h.nii";
    subject.manual = "m.nii";
    manifest.subjects.push_back(subject);
    mend::labelOutcome trained;
    trained.label = 1;
    trained.trained = true;
    // Held as text in the outcome but expected as a JSON number below, so it must be written
    // without quotes.
    trained.trainingError = "0.0123457";
    mend::labelOutcome skipped;
    skipped.label = 2;
    skipped.reason = c.name;
    // Parsing is itself a check: it throws on a document that is not valid JSON. The arguments
    // after the manifest are the labels, the thread count 3, the outcomes and whether the run is
    // complete.
    const nlohmann::json document =
      nlohmann::json::parse(mend::provenanceJson(options, manifest, { 1, 2 }, 3, { trained, skipped }, false));
    EXPECT_EQ(document["commandLine"][1], c.read);
    EXPECT_EQ(document["manifest"], c.read);
    EXPECT_EQ(document["subjects"][0]["subject"], c.read);
    EXPECT_EQ(document["labels"][1]["reason"], c.read);
    EXPECT_EQ(document["labels"][0]["trainingError"], 0.0123457);
    EXPECT_EQ(document["complete"], false);
    EXPECT_EQ(document["options"]["threads"], 3);
  }
}

TEST(TrainMemory, FiguresOfTheSampleMatrix)
{
  // 8 bytes a value: 123456 x 225 x 8 = 222,220,800 bytes. The text says 222.2 MB, so a megabyte
  // here is 1,000,000 bytes, not 2^20.
  EXPECT_EQ(mend::sampleMatrixBytes(123456, 225), 123456ULL * 225 * 8);
  EXPECT_EQ(mend::megabytesText(mend::sampleMatrixBytes(123456, 225)), "222.2 MB");
  // 1000 samples of 100 features: the matrix (800,000 bytes), the classes
  // (4 bytes a sample), 13 groups of streams of 32 bytes a sample.
  const std::uint64_t matrix = 800000;
  // 1000 samples x 4 bytes. The start of sorting then needs 800000 + 4000 + 24000 + 64000 =
  // 892,000 bytes when there are no distinct values to store.
  const std::uint64_t classes = 4000;
  // 1000 samples x 32 bytes. The need is the larger of two peaks. With 100000 distinct values the
  // iterations take 4000 + 416000 + 800000 + 400 + 25000 = 1,245,400 bytes and win. With 50000
  // they take 845,400, less than the 896,000 of sorting, so the sorting figure is expected there.
  const std::uint64_t group = 32000;
  // Few distinct values: the start of sorting peaks, with one sorting
  // thread's 24 bytes a sample and two groups under way.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 0, 1), matrix + classes + 24000 + 2 * group);
  // Every value distinct: the iterations peak, with the streams, the values
  // (8 bytes each, and a count of runs per 4096 positions and feature) and
  // 25 bytes a sample.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 100000, 1), classes + 13 * group + 800000 + 400 + 25000);
  // The sorting thread makes a feature's values (here 500 of them) before its column goes.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 50000, 1), matrix + classes + 24000 + 2 * group + 4000);
  // 64 threads: 64 sorting threads and ten groups under way.
  EXPECT_EQ(mend::trainingBytes(1000, 100, 0, 64) - mend::trainingBytes(1000, 100, 0, 1), 63 * 24000 + 8 * group);
  // The patch values of a feature image, alone and times the three positions.
  mend::sampleSettings settings;
  // Radius 1 on each axis makes a patch of 3 x 3 x 3 = 27 voxels.
  settings.patchRadiusX = settings.patchRadiusY = settings.patchRadiusZ = 1;
  EXPECT_EQ(mend::expectedDistinctValues(1000, settings, 2), 1000 * 4 * 27 * 2);
  // The estimate counts values from feature images alone, so without such images it is 0.
  EXPECT_EQ(mend::expectedDistinctValues(1000, settings, 0), 0);
  EXPECT_GT(mend::machineMemoryBytes(), 0u);

  // A machine memory of 0 stands for an unknown size and switches the comparison off, so the need
  // of 1.5 MB is accepted.
  EXPECT_EQ(mend::memoryRefusalOfNeed(1, 1000, 100, 1500000, 0), "");
  // A need equal to the memory still fits; refusal starts above it.
  EXPECT_EQ(mend::memoryRefusalOfNeed(1, 1000, 100, 1500000, 1500000), "");
  EXPECT_EQ(mend::memoryRefusalOfNeed(3, 1000, 100, 1500000, 1000000),
            "label 3 needs about 1.5 MB to train (1000 samples x 100 features) but this machine has 1.0 MB; "
            "lower --sample-rate or --patch");
  // Need and memory are both 0 here, so the refusal can come only from the number of samples.
  EXPECT_TRUE(contains(mend::memoryRefusalOfNeed(2, 3000000000LL, 13, 0, 0), "more than the trainer takes"));
}

// ---------------------------------------------------------------- end to end

namespace
{

// The boxes below reach x = 14, y = 11 and z = 8 at most, which leaves background around them for
// negative samples. Other tests spell out this size (20x16x12 in a message) and a voxel inside a
// box (6,6,5), so a change here must be carried over to them.
constexpr unsigned phantomX = 20;
constexpr unsigned phantomY = 16;
constexpr unsigned phantomZ = 12;

struct phantomFiles
{
  std::string host;
  std::string manual;
  std::string feature;
};

// Subject `i` of a small phantom set: two boxes (labels 1 and 2) side by side
// along x; the host moves their border one voxel into label 1 (a systematic
// error), and the intensity image tells the structures apart, with a little
// deterministic noise. With `strayLabel3` the host also holds a small box of
// label 3 that the manual segmentation does not have.
phantomFiles
writePhantomSubject(const tempDir & dir, int i, bool strayLabel3 = false)
{
  auto manual = createImage({ phantomX, phantomY, phantomZ });
  auto host = createImage({ phantomX, phantomY, phantomZ });
  auto feature = createImage({ phantomX, phantomY, phantomZ });
  // Odd subjects are shifted one voxel along x, and each third subject (i = 2, 5, ...) starts
  // label 1 a row later in y, so the subjects are not copies of each other.
  const int a = i % 2;
  const int yLow = 4 + (i % 3 == 2 ? 1 : 0);
  for (long z = 0; z < phantomZ; ++z)
  {
    for (long y = 0; y < phantomY; ++y)
    {
      for (long x = 0; x < phantomX; ++x)
      {
        const bool inY = y >= yLow && y <= 11 && z >= 3 && z <= 8;
        float label = 0.0f;
        float hostLabel = 0.0f;
        if (inY && x >= 4 + a && x <= 9 + a)
        {
          label = 1.0f;
          // The host's systematic error: the last x column of label 1 becomes label 2. For subject
          // 0 label 1 spans x = 4 to 9 and the host gives x = 9 to label 2; for subject 1 it spans
          // 5 to 10 and x = 10 changes.
          hostLabel = x == 9 + a ? 2.0f : 1.0f;
        }
        else if (inY && x >= 10 + a && x <= 13 + a && y >= 5 && y <= 10)
        {
          label = 2.0f;
          hostLabel = 2.0f;
        }
        if (strayLabel3 && x >= 15 && x <= 16 && y >= 2 && y <= 3 && z >= 2 && z <= 3)
        {
          // Changes the host alone. The place at x = 15 to 16 and y = 2 to 3 touches neither box,
          // so no sample of label 3 can be positive.
          hostLabel = 3.0f;
        }
        // Mixes the coordinates and the subject number and keeps the low bits, so the noise is the
        // same at each run and needs no random generator.
        const unsigned hash =
          static_cast<unsigned>((x * 73856093) ^ (y * 19349663) ^ (z * 83492791) ^ (i * 2654435761u));
        // The remainder is 0 to 10, so the noise runs from -5 to 5.
        const float noise = static_cast<float>(hash % 11) - 5.0f;
        // Follows the manual label, not the host's, so the intensity shows where the host is
        // wrong. The three levels are 60 apart and the noise adds at most 5 either way: 35 to 45,
        // 95 to 105 and 155 to 165 do not overlap.
        const float intensity = label == 1.0f ? 100.0f : label == 2.0f ? 160.0f : 40.0f;
        setVoxel(*manual, x, y, z, label);
        setVoxel(*host, x, y, z, hostLabel);
        setVoxel(*feature, x, y, z, intensity + noise);
      }
    }
  }
  const std::string stem = "s" + std::to_string(i);
  phantomFiles files{ dir.file(stem + "-host.nii.gz"),
                      dir.file(stem + "-manual.nii.gz"),
                      dir.file(stem + "-t1.nii.gz") };
  writeImage(*host, files.host);
  writeImage(*manual, files.manual);
  writeImage(*feature, files.feature);
  return files;
}

// A manifest of subjects 0 .. count-1 with relative names and one feature column.
std::string
writePhantomManifest(const tempDir & dir, int count, bool strayLabel3 = false)
{
  std::string text = "subject\thost\tmanual\tfeature1\n";
  for (int i = 0; i < count; ++i)
  {
    // The returned paths are not needed here. The rows hold bare file names built from the same
    // stem, which the trainer resolves against the folder of the manifest.
    writePhantomSubject(dir, i, strayLabel3);
    const std::string stem = "s" + std::to_string(i);
    text += stem + "\t" + stem + "-host.nii.gz\t" + stem + "-manual.nii.gz\t" + stem + "-t1.nii.gz\n";
  }
  return writeManifest(dir, text);
}

// The region-of-interest size of one label by brute force, straight from its
// definition: inside the patch margin, within Chebyshev distance R of a voxel
// of the label and of a positive host voxel.
std::int64_t
bruteForceRoiCount(const Volume & host,
                   int label,
                   int dilateR,
                   int patchRadius,
                   std::int64_t * positives,
                   const Volume & manual)
{
  const auto size = host.GetLargestPossibleRegion().GetSize();
  const long sx = static_cast<long>(size[0]);
  const long sy = static_cast<long>(size[1]);
  const long sz = static_cast<long>(size[2]);
  std::int64_t count = 0;
  // Keeps to voxels whose whole patch lies in the image. With radius 1 the 20x16x12 grid leaves at
  // most 18 x 14 x 10 = 2520 of them.
  for (long z = patchRadius; z < sz - patchRadius; ++z)
  {
    for (long y = patchRadius; y < sy - patchRadius; ++y)
    {
      for (long x = patchRadius; x < sx - patchRadius; ++x)
      {
        bool nearLabel = false;
        bool nearForeground = false;
        // The box of side 2R + 1 is clipped to the image. The patch margin applies to the centre
        // voxel alone, so a label voxel in the margin still draws its neighbours into the region.
        for (long c = std::max(0L, z - dilateR); c <= std::min(sz - 1, z + dilateR); ++c)
        {
          for (long b = std::max(0L, y - dilateR); b <= std::min(sy - 1, y + dilateR); ++b)
          {
            for (long a = std::max(0L, x - dilateR); a <= std::min(sx - 1, x + dilateR); ++a)
            {
              const float value = voxel(host, a, b, c);
              nearLabel = nearLabel || value == static_cast<float>(label);
              // For a label above 0 this follows from nearLabel; it restricts the region only for
              // label 0, which would otherwise take in background far from any structure.
              nearForeground = nearForeground || value > 0.0f;
            }
          }
        }
        if (nearLabel && nearForeground)
        {
          // The class comes from the manual image at the centre voxel. `positives` is added to and
          // not cleared, so callers start it at 0 and can sum over subjects.
          ++count;
          *positives += voxel(manual, x, y, z) == static_cast<float>(label) ? 1 : 0;
        }
      }
    }
  }
  return count;
}

nlohmann::json
readProvenance(const std::string & prefix)
{
  return nlohmann::json::parse(readTextFile(prefix + "-trainMend.json"));
}

// The entry of `label` in the provenance's "labels", or null.
nlohmann::json
provenanceLabel(const nlohmann::json & document, int label)
{
  for (const auto & entry : document.at("labels"))
  {
    if (entry.at("label") == label)
    {
      return entry;
    }
  }
  // Becomes a JSON null, which provenanceCount tells from a real entry by is_null().
  return nullptr;
}

// "samples", "positive" of one label from the provenance file; -1 when the label is not listed.
std::int64_t
provenanceCount(const nlohmann::json & document, int label, const std::string & field)
{
  const nlohmann::json entry = provenanceLabel(document, label);
  // -1 cannot be a count, so a label that is not listed differs from one listed with 0 samples.
  return entry.is_null() ? -1 : entry.at(field).get<std::int64_t>();
}

double
dice(const Volume & reference, const Volume & test, float label)
{
  const auto a = voxels(reference);
  const auto b = voxels(test);
  double both = 0;
  double sum = 0;
  // Compares by buffer position, so both images must have the same size.
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    both += (a[i] == label && b[i] == label) ? 1 : 0;
    sum += (a[i] == label ? 1 : 0) + (b[i] == label ? 1 : 0);
  }
  // Twice the overlap over the sum of both sizes: 6 and 5 voxels with 5 in common give 10 / 11,
  // about 0.91. A label found in neither image counts as full agreement, which also avoids
  // dividing by 0.
  return sum > 0 ? 2.0 * both / sum : 1.0;
}

} // namespace

TEST(TrainRun, WritesBothModelFilesAndProvenanceWithRateOneTakingEveryRoiVoxel)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 3);
  const std::string prefix = dir.file("model");
  // At rate 1 no voxel of the region is left out, so the sample counts can be compared with a
  // count that knows nothing of the sampler.
  const runResult run = runTool(
    "trainMend",
    { manifest, prefix, "--sample-rate", "1", "--dilate", "2", "--patch", "1", "--iterations", "5", "--seed", "9" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const nlohmann::json json = readProvenance(prefix);
  for (int label : { 1, 2 })
  {
    std::int64_t roi = 0;
    std::int64_t positives = 0;
    for (int i = 0; i < 3; ++i)
    {
      const std::string stem = dir.file("s" + std::to_string(i));
      // Counts with dilation 2 and patch radius 1, the values on the command line above. Both sums
      // run over the three subjects, as one model is trained from them together.
      roi += bruteForceRoiCount(
        *readImage(stem + "-host.nii.gz"), label, 2, 1, &positives, *readImage(stem + "-manual.nii.gz"));
    }
    EXPECT_EQ(provenanceCount(json, label, "samples"), roi) << label;
    EXPECT_EQ(provenanceCount(json, label, "positive"), positives) << label;
    EXPECT_EQ(provenanceCount(json, label, "negative"), roi - positives) << label;
    // The trainer's header line (in the log) counts the same samples: 225 features for patch 1 and one feature image.
    const std::string log = readTextFile(prefix + "-trainMend.log");
    // Samples, features and iterations, in this order.
    EXPECT_TRUE(contains(log, std::to_string(roi) + " 225 5 ")) << log;
    EXPECT_TRUE(
      contains(run.out, "label " + std::to_string(label) + ": " + std::to_string(roi) + " samples x 225 features = "))
      << run.out;
    // Dilation 2, the three patch radii and the number of feature images.
    EXPECT_EQ(readTextFile(mend::paramFileName(prefix, label)), "2 1 1 1 1\n");
    // One line for each of the five iterations.
    EXPECT_EQ(splitLines(readTextFile(mend::weakLearnerFileName(prefix, label))).size(), 5u);
  }
  EXPECT_EQ(json["complete"], true);
  EXPECT_EQ(json["options"]["sampleRate"], 1.0);
  EXPECT_EQ(json["options"]["seed"], 9);
  // The program name, the manifest, the prefix and five options with their values: 1 + 2 + 10.
  EXPECT_EQ(json["commandLine"].size(), 13u);
  for (int label : { 1, 2 })
  {
    const nlohmann::json entry = provenanceLabel(json, label);
    EXPECT_EQ(entry["trained"], true);
    EXPECT_TRUE(entry["trainingError"].is_number()) << entry;
    EXPECT_EQ(entry["paramFile"], mend::paramFileName(prefix, label));
  }
  // Files are written under a temporary ".part" name first, so a leftover would mean that a commit
  // was not finished.
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

TEST(TrainRun, SampleCountsFollowTheSeededStreamOfEachSubject)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 3);
  const std::string prefix = dir.file("model");
  std::vector<std::string> words{ manifest, prefix, "--labels", "1", "--dilate", "3", "--patch", "1" };
  words.insert(words.end(), { "--sample-rate", "0.3", "--seed", "5", "--iterations", "2" });
  const runResult run = runTool("trainMend", words);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::int64_t expected = 0;
  for (int i = 0; i < 3; ++i)
  {
    std::int64_t positives = 0;
    const std::string stem = dir.file("s" + std::to_string(i));
    const std::int64_t roi =
      bruteForceRoiCount(*readImage(stem + "-host.nii.gz"), 1, 3, 1, &positives, *readImage(stem + "-manual.nii.gz"));
    // The stream starts anew for each subject and draws once per region voxel. Adding the regions
    // up first and drawing from one stream would give another number. The index i is the subject's
    // place in the manifest, counted from 0.
    expected += countTakenVoxels(5, 1, static_cast<std::size_t>(i), 0.3, roi);
  }
  EXPECT_EQ(provenanceCount(readProvenance(prefix), 1, "samples"), expected);
}

TEST(TrainRun, ModelFilesDoNotDependOnTheThreadCount)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 4);
  // The rate below 1 brings the sampler into the comparison as well, so the samples drawn must be
  // independent of the threads too.
  const std::vector<std::string> common{ "--iterations", "12", "--sample-rate", "0.6", "--seed", "77" };
  auto train = [&](const std::string & prefix, const std::string & threads)
  {
    std::vector<std::string> args{ manifest, prefix, "--threads", threads };
    args.insert(args.end(), common.begin(), common.end());
    const runResult run = runTool("trainMend", args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  };
  train(dir.file("one"), "1");
  train(dir.file("four"), "4");
  for (int label : { 1, 2 })
  {
    const std::string one = readTextFile(mend::weakLearnerFileName(dir.file("one"), label));
    // Needed because a missing file reads as "": without this check two runs that wrote nothing
    // would compare equal.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, readTextFile(mend::weakLearnerFileName(dir.file("four"), label))) << label;
    EXPECT_EQ(readTextFile(mend::paramFileName(dir.file("one"), label)),
              readTextFile(mend::paramFileName(dir.file("four"), label)));
  }
}

TEST(TrainRun, OneClassAndEmptyLabelsGetNoFilesAndAWarning)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2, true);
  const std::string prefix = dir.file("model");
  // Files of an earlier run are left alone, but the warning says labelMend would use them.
  writeTextFile(mend::paramFileName(prefix, 4), "3 1 1 1 1\n");
  // The stray box gives label 3 samples of one class only, and label 4 does not occur in the host,
  // so it has none. Such labels are skipped with a warning and do not fail the run, which still
  // trains 1 and 2.
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "1-4", "--iterations", "3" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const auto warnings = splitLines(run.err);
  // One line for each skipped label, in label order; the lines of labels 1 and 2 do not go to
  // standard error.
  ASSERT_EQ(warnings.size(), 2u) << run.err;
  EXPECT_TRUE(contains(warnings[0], "label 3 gets no model files, all "));
  EXPECT_TRUE(contains(warnings[0], "samples are of class -1"));
  EXPECT_TRUE(contains(warnings[0], "labelMend will give its voxels to other labels or 0"));
  // Only label 4 has a file from before, so only its warning may speak of one.
  EXPECT_FALSE(contains(warnings[0], "earlier run"));
  EXPECT_TRUE(contains(warnings[1], "label 4 gets no model files, no samples"));
  EXPECT_TRUE(contains(warnings[1], "model files of an earlier run remain under the prefix: labelMend would use them"));
  EXPECT_FALSE(fileExists(mend::paramFileName(prefix, 3)));
  EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 3)));
  // The old file must be unchanged, and the next check makes sure that no learner file appeared
  // beside it.
  EXPECT_EQ(readTextFile(mend::paramFileName(prefix, 4)), "3 1 1 1 1\n");
  EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 4)));
  for (int label : { 1, 2 })
  {
    EXPECT_TRUE(fileExists(mend::paramFileName(prefix, label)));
    EXPECT_TRUE(fileExists(mend::weakLearnerFileName(prefix, label)));
  }
  const nlohmann::json json = readProvenance(prefix);
  // 0 and not -1: the skipped label is listed, with its reason.
  EXPECT_EQ(provenanceCount(json, 4, "samples"), 0);
  EXPECT_EQ(provenanceLabel(json, 4)["trained"], false);
  EXPECT_EQ(provenanceLabel(json, 4)["reason"].get<std::string>().rfind("no samples", 0), 0u);
}

// The provenance is rewritten after every label: a run that stops half way
// leaves a file that says so and lists the labels finished before.
TEST(TrainRun, AFailedRunLeavesItsProvenanceMarkedIncomplete)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  // Label 2's param file cannot be replaced: a folder with a file in it holds its name.
  fs::create_directory(mend::paramFileName(prefix, 2));
  // The file inside keeps the folder from being removed or replaced as an empty one, so putting
  // the param file in its place must fail.
  writeTextFile(mend::paramFileName(prefix, 2) + "/keep", "x");
  // Label 1 comes first and succeeds, so the run fails with one label done.
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "1,2", "--iterations", "2" });
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(contains(run.err, "cannot replace the param file")) << run.err;
  const nlohmann::json json = readProvenance(prefix);
  EXPECT_EQ(json["complete"], false);
  // The options list both labels that were asked for, while "labels" holds just the finished one.
  // Together they show what is left to train.
  EXPECT_EQ(json["options"]["labels"], (std::vector<int>{ 1, 2 }));
  ASSERT_EQ(json["labels"].size(), 1u);
  EXPECT_EQ(json["labels"][0]["label"], 1);
  EXPECT_EQ(json["labels"][0]["trained"], true);
  // The temporary files of the failed label must be gone too, not only those of the label that
  // succeeded.
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

// A byte order mark before the header used to read as part of the first
// column's name: "unknown column" for 'host', and a 'subject' column refused.
TEST(TrainRun, ManifestWithAByteOrderMarkTrains)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  // Puts the three bytes of the UTF-8 mark in front of the existing text, so the first column,
  // 'subject', is the one at risk.
  writeTextFile(manifest, "\xEF\xBB\xBF" + readTextFile(manifest));
  const std::string prefix = dir.file("model");
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "1", "--iterations", "2" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json json = readProvenance(prefix);
  EXPECT_EQ(json["subjects"][0]["subject"], "s0");
  EXPECT_EQ(json["featureColumns"], (std::vector<std::string>{ "feature1" }));

  // Tries the mark before 'host' as well. The escape ends at the 'h' because that is no hex digit;
  // a header that starts with a letter from a to f, such as 'feature1', would be swallowed into it
  // and need a split literal.
  const mend::trainingManifest hostFirst = mend::parseManifest("\xEF\xBB\xBFhost\tmanual\nh.nii\tm.nii\n", "m.tsv");
  EXPECT_EQ(hostFirst.subjects.at(0).host, "h.nii");
}

TEST(TrainRun, DefaultLabelsRunUpToTheLargestHostLabel)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2, true);
  const runResult run = runTool("trainMend", { manifest, dir.file("model"), "--iterations", "2" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The manual images stop at label 2, so the 3 can come only from the stray box in the hosts.
  EXPECT_TRUE(contains(run.out, "labels 1-3")) << run.out;
  // Label 3 is listed among the options even though its samples are all negative and it gets no
  // model.
  EXPECT_EQ(readProvenance(dir.file("model"))["options"]["labels"], (std::vector<int>{ 1, 2, 3 }));
}

TEST(TrainRun, BadInputsStopBeforeAnyTraining)
{
  tempDir dir;
  // Called for the image files; the cases below replace its manifest.
  writePhantomManifest(dir, 2);
  writeImage(*createImage({ phantomX, phantomY, phantomZ - 1 }), dir.file("short.nii.gz"));
  // The third case has a good first subject and a bad second one, so all rows must be checked
  // before the first label is trained, or files would appear under the prefix.
  const struct
  {
    const char * rows;
    const char * message;
  } cases[] = {
    { "host\tmanual\nnone.nii.gz\ts0-manual.nii.gz\n", "line 2: host '" },
    { "host\tmanual\tfeature1\ns0-host.nii.gz\ts0-manual.nii.gz\tshort.nii.gz\n", "line 2: feature1 '" },
    { "host\tmanual\ns0-host.nii.gz\ts0-manual.nii.gz\ns1-host.nii.gz\tshort.nii.gz\n", "line 3: manual '" },
    { "host\tmanual\tfeature1\ns0-host.nii.gz\ts0-manual.nii.gz\n", "line 2: 2 cells but the header names 3" },
    { "host\tfeature1\ns0-host.nii.gz\ts0-t1.nii.gz\n", "no 'manual' column" },
  };
  for (const auto & c : cases)
  {
    const std::string prefix = dir.file("model");
    const runResult run = runTool("trainMend", { writeManifest(dir, c.rows), prefix, "--iterations", "2" });
    EXPECT_EQ(run.exitCode, 1) << c.rows;
    const auto lines = splitLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(contains(lines[0], c.message)) << lines[0];
    EXPECT_FALSE(fileExists(prefix + "-trainMend.json"));
    // The cases share the prefix, so a file left by one of them would also be noticed in the next.
    EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 1)));
  }
  const runResult mismatch =
    runTool("trainMend", { writeManifest(dir, "host\tmanual\ns0-host.nii.gz\tshort.nii.gz\n"), dir.file("model") });
  // Both names and both sizes, as the size along z is what differs: 11 slices against 12.
  EXPECT_TRUE(
    contains(mismatch.err, "short.nii.gz' is 20x16x11 but host '" + dir.file("s0-host.nii.gz") + "' is 20x16x12"))
    << mismatch.err;
  // The manifest from the call above is still in place and has a size mismatch of its own. That
  // the missing folder is reported shows the prefix is checked before the subjects' images.
  const runResult noFolder = runTool("trainMend", { dir.file("subjects.tsv"), dir.file("none/model") });
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_TRUE(contains(noFolder.err, "does not exist"));
}

TEST(TrainRun, RoundTripWithLabelMendCorrectsThePhantomHostError)
{
  // The bundled phantom set: its manifest trains on the first half, the rest is held out.
  tempDir dir;
  mend::phantomOptions phantoms;
  phantoms.outputDir = dir.path();
  // Six subjects: the first three train and 4 to 6 are corrected with the model.
  phantoms.subjects = 6;
  std::ostringstream quiet;
  mend::writePhantoms(phantoms, quiet);
  const std::string prefix = dir.file("model");
  // The settings its margin was measured with (host Dice 0.89-0.92, corrected 0.99-1).
  std::vector<std::string> words{ dir.file("manifest-train.tsv"), prefix, "--dilate", "3", "--patch", "1" };
  words.insert(words.end(), { "--sample-rate", "0.5", "--iterations", "60" });
  // Without --labels, the trainer takes the labels from the hosts. Both labels 1 and 2 are needed,
  // as they are compared below.
  const runResult train = runTool("trainMend", words);
  ASSERT_EQ(train.exitCode, 0) << train.out << train.err;
  for (int subject = mend::phantomTrainingCount(6) + 1; subject <= 6; ++subject)
  {
    char name[16];
    // Three digits with leading zeros, so subject 4 reads host-004.nii.gz, image-004.nii.gz and
    // manual-004.nii.gz.
    std::snprintf(name, sizeof name, "%03d", subject);
    const std::string host = dir.file(std::string("host-") + name + ".nii.gz");
    const std::string corrected = dir.file(std::string("corrected-") + name + ".nii.gz");
    // labelMend finds the model files by the same prefix that trainMend wrote them under. It gets
    // the host and the intensity image but not the manual one, which is kept for the comparison.
    const runResult mend =
      runTool("labelMend", { host, prefix, corrected, "-f", dir.file(std::string("image-") + name + ".nii.gz") });
    ASSERT_EQ(mend.exitCode, 0) << mend.out << mend.err;
    const auto manual = readImage(dir.file(std::string("manual-") + name + ".nii.gz"));
    const auto hostImage = readImage(host);
    const auto result = readImage(corrected);
    for (float label : { 1.0f, 2.0f })
    {
      const double hostDice = dice(*manual, *hostImage, label);
      const double correctedDice = dice(*manual, *result, label);
      // The correction must gain more than 0.05: a host at 0.90 has to end above 0.95. Just being
      // no worse would also be met by a result that equals the host.
      EXPECT_GT(correctedDice, hostDice + 0.05)
        << name << " label " << label << ": host " << hostDice << ", corrected " << correctedDice;
    }
  }
}

TEST(TrainRun, NonFiniteVoxelsNameTheImageOrTheSubject)
{
  // MetaImage keeps NaN and infinite voxels (ITK's NIfTI reader turns them
  // into 0). A feature image is refused as it is read, naming it and the
  // voxel; a NaN host voxel inside a feature patch is caught in the samples.
  const struct
  {
    const char * what;
    bool inHost;
    float value;
    std::string message;
  } cases[] = {
    { "NaN feature voxel", false, std::nanf(""), "s1-bad.mha' holds nan at voxel (6,6,5): its voxels must be" },
    { "infinite feature voxel",
      false,
      -std::numeric_limits<float>::infinity(),
      "s1-bad.mha' holds -inf at voxel (6,6,5): its voxels must be" },
    { "NaN host voxel",
      true,
      std::nanf(""),
      "line 3: the samples of label 1 hold a value that is not a finite number" },
  };
  for (const auto & c : cases)
  {
    // A new folder for each case, so that the check for left-over files sees this run alone.
    tempDir dir;
    writePhantomManifest(dir, 2);
    std::string hostName = "s1-host.nii.gz";
    std::string featureName = "s1-t1.nii.gz";
    if (c.inHost)
    {
      // A label-1 voxel whose x neighbours are label 1 too: inside the region.
      auto host = readImage(dir.file(hostName));
      const auto size = host->GetLargestPossibleRegion().GetSize();
      bool placed = false;
      // Takes the first such voxel in z, y, x order and leaves the three loops together through
      // `placed`. For subject 1 the host holds label 1 at x = 5 to 9 from y = 4 and z = 3, so this
      // is (6,4,3). x starts at 1 and stops one short of the end because both neighbours are read.
      for (long z = 0; z < long(size[2]) && !placed; ++z)
        for (long y = 0; y < long(size[1]) && !placed; ++y)
          for (long x = 1; x + 1 < long(size[0]) && !placed; ++x)
            if (voxel(*host, x - 1, y, z) == 1 && voxel(*host, x, y, z) == 1 && voxel(*host, x + 1, y, z) == 1)
            {
              setVoxel(*host, x, y, z, c.value);
              placed = true;
            }
      // Without a changed voxel the run would succeed for the wrong reason, so the search itself
      // is checked.
      ASSERT_TRUE(placed);
      // The new ending selects MetaImage, which is what lets the NaN reach the trainer.
      hostName = "s1-bad.mha";
      writeImage(*host, dir.file(hostName));
    }
    else
    {
      auto feature = readImage(dir.file(featureName));
      // The same voxel as in the expected messages, and inside the label 1 box of subject 1.
      setVoxel(*feature, 6, 6, 5, c.value);
      featureName = "s1-bad.mha";
      writeImage(*feature, dir.file(featureName));
    }
    const std::string manifest = writeManifest(dir,
                                               "host\tmanual\tfeature1\n"
                                               "s0-host.nii.gz\ts0-manual.nii.gz\ts0-t1.nii.gz\n" +
                                                 hostName + "\ts1-manual.nii.gz\t" + featureName + "\n");
    const runResult run = runTool("trainMend", { manifest, dir.file("model"), "--labels", "1", "--iterations", "2" });
    EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.out;
    const auto lines = splitLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << run.err;
    EXPECT_TRUE(contains(lines[0], c.message)) << c.what << ": " << lines[0];
    EXPECT_FALSE(fileExists(mend::weakLearnerFileName(dir.file("model"), 1))) << c.what;
    EXPECT_TRUE(partFilesIn(dir.path()).empty()) << c.what;
  }
}

TEST(TrainRun, RetrainingReplacesBothModelFiles)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  // The second run writes over the first under the same prefix, with another dilation so that the
  // param file must change.
  for (const char * dilate : { "2", "1" })
  {
    const runResult run =
      runTool("trainMend", { manifest, prefix, "--labels", "1", "--dilate", dilate, "--iterations", "3" });
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  // The first number is the second run's dilation; 2 would mean that the old file stayed.
  EXPECT_EQ(readTextFile(mend::paramFileName(prefix, 1)), "1 1 1 1 1\n");
  // Three iterations in each run: six lines would mean that the learners were appended to the old
  // file.
  EXPECT_EQ(splitLines(readTextFile(mend::weakLearnerFileName(prefix, 1))).size(), 3u);
  EXPECT_EQ(readProvenance(prefix)["options"]["dilate"], 1);
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

// An interrupted commit of a label's two files, as a kill at each step leaves
// it: the next trainMend start under the prefix finishes the new model when
// its learners arrived, and otherwise never pairs them with the new params.
TEST(TrainRun, NextStartFinishesOrUndoesAnInterruptedCommit)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  const std::string paramName = mend::paramFileName(prefix, 1);
  const std::string learnerName = mend::weakLearnerFileName(prefix, 1);
  const std::string marker = mend::commitMarkerFileName(prefix, 1);
  // Two finished models of label 1: "old" (2 iterations, dilate 2) and "new"
  // (3 iterations, dilate 1).
  std::string oldLearners, oldParams, newLearners, newParams;
  // The old model is trained first and the new one over it, each text being kept in memory as soon
  // as its run ends. The cases below put these texts back on disk in the combinations they need.
  for (const bool isNew : { false, true })
  {
    const runResult run =
      runTool("trainMend",
              { manifest, prefix, "--labels", "1", "--iterations", isNew ? "3" : "2", "--dilate", isNew ? "1" : "2" });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    (isNew ? newLearners : oldLearners) = readTextFile(learnerName);
    (isNew ? newParams : oldParams) = readTextFile(paramName);
    EXPECT_FALSE(fileExists(marker)) << "a finished commit leaves no marker";
  }
  // If both runs gave the same learners, the cases could not tell which model had been kept.
  ASSERT_NE(oldLearners, newLearners);
  mend::labelModel params;
  // These fields must match the "new" run: dilation 1 as given there, patch radius 1 by default
  // and one feature image. The param file restored from the marker is compared with that run's
  // byte for byte.
  params.dilateR = 1;
  params.patchRadiusX = params.patchRadiusY = params.patchRadiusZ = 1;
  params.trainedFeatureImages = 1;
  // A copy under its own name, since the marker text is made from a file and the loop deletes the
  // real learner file.
  const std::string newLearnerCopy = dir.file("new-learners");
  writeTextFile(newLearnerCopy, newLearners);
  const std::string markerText = mend::commitMarkerText(newLearnerCopy, params);

  // The learners on disk decide. If they are the ones the marker describes, the commit is
  // finished, and a missing param file is written from the marker. If they are not, an old pair
  // that is still whole stays, while old learners whose param file is gone are removed, as nothing
  // tells their settings any more.
  const struct
  {
    const char * what;
    const char * learners; // "old", "new" or nullptr (absent)
    const char * param;    // the same
    const char * keptLearners;
    const char * keptParam;
    const char * warning;
  } cases[] = {
    { "killed between the two renames", "new", nullptr, "new", "new", "left its model half written; finished it" },
    { "killed after the param file, before the marker went", "new", "new", "new", "new", "finished it" },
    { "killed after the old param file went", "old", nullptr, nullptr, nullptr, "without their param file; removed" },
    { "killed before the old param file went", "old", "old", "old", "old", "the earlier model files stay" },
    { "killed before anything of label 1 existed", nullptr, nullptr, nullptr, nullptr, "left no model files" },
  };
  // Picks one of the four saved texts. `which` must not be null, so the callers check for absent
  // files first.
  auto textOf = [&](const char * which, bool learners)
  { return std::string(which) == "new" ? (learners ? newLearners : newParams) : (learners ? oldLearners : oldParams); };
  for (const auto & c : cases)
  {
    // Clears what the case before left. Removing a file that does not exist is no error for
    // fs::remove.
    fs::remove(paramName);
    fs::remove(learnerName);
    if (c.learners != nullptr)
    {
      writeTextFile(learnerName, textOf(c.learners, true));
    }
    if (c.param != nullptr)
    {
      writeTextFile(paramName, textOf(c.param, false));
    }
    // Written last, so each case starts with a marker beside whatever files its kill left.
    writeTextFile(marker, markerText);
    // The next start trains another label; label 1 is put right first.
    const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "2", "--iterations", "2" });
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    const auto lines = splitLines(run.err);
    // Label 2 trains without a warning, so the one line must be about label 1.
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << run.err;
    EXPECT_EQ(lines[0].rfind("warning: label 1: an interrupted trainMend ", 0), 0u) << c.what << ": " << lines[0];
    EXPECT_TRUE(contains(lines[0], c.warning)) << c.what << ": " << lines[0];
    // The marker goes in all five cases, also where nothing was repaired; otherwise each later
    // start would warn again.
    EXPECT_FALSE(fileExists(marker)) << c.what;
    EXPECT_EQ(fileExists(learnerName), c.keptLearners != nullptr) << c.what;
    EXPECT_EQ(fileExists(paramName), c.keptParam != nullptr) << c.what;
    if (c.keptLearners != nullptr)
    {
      // Compared with the old or the new text, because a file that merely exists could belong to
      // the wrong model.
      EXPECT_EQ(readTextFile(learnerName), textOf(c.keptLearners, true)) << c.what;
    }
    if (c.keptParam != nullptr)
    {
      // Byte for byte what the finished commit writes.
      EXPECT_EQ(readTextFile(paramName), textOf(c.keptParam, false)) << c.what;
    }
    EXPECT_TRUE(partFilesIn(dir.path()).empty()) << c.what;
  }

  // A marker that is not one is refused before any training, naming it.
  writeTextFile(marker, "garbage\n");
  // The marker belongs to label 1 and the run asks for label 2, yet the run stops: markers under
  // the prefix are read whichever labels are to be trained.
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "2", "--iterations", "2" });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "trainMend: the commit marker '" + marker +
              "' is damaged: delete it and the model files of label 1, then train the label again\n");
  // Nothing was printed about labels or samples, which shows that the refusal came before the run
  // began its work.
  EXPECT_EQ(run.out, "");
}
