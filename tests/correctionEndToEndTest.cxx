// The per-label correction end to end: the built labelMend on tiny images with
// hand-written models whose answers are worked out by hand.
#include "driver/commandLine.h"
#include "runFixtures.h"
#include "testSupport.h"
#include "version.h"

#include "itkVersion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// The classifier's posterior of a score, in its own form.
float
posteriorOf(double score)
{
  // Algebraically this is 1 / (1 + exp(-2 * score)): a score of 0 gives 0.5, and the posteriors of
  // s and -s add up to 1. It is worked out in double and narrowed once at the end, because the
  // tests compare voxels by exact float equality, without a tolerance.
  const double e = std::exp(score);
  return static_cast<float>(e / (1.0 / e + e));
}

// These are the two posteriors a label with a single learner of alpha 1 can reach, since its score
// is then +1 or -1.
const float p1 = posteriorOf(1.0);   // 0.880797
const float pm1 = posteriorOf(-1.0); // 0.119203

// One stump as a weak-learner line: iter alpha error featureID sign threshold errorRatio.
std::string
stump(int iteration, double alpha, int featureID, int sign, double threshold)
{
  // A learner's vote of +1 or -1, times alpha, is added to the score. For example stump(1, 1, 3,
  // -1, 2.5) gives "1 1 0.1 3 -1 2.5 0.1", which votes +1 where entry 3 is at most 2.5 and -1
  // elsewhere; sign 1 votes +1 above the threshold. The line break at the end lets stumps be
  // joined with + into a file of several learners.
  std::ostringstream line;
  line << iteration << " " << alpha << " 0.1 " << featureID << " " << sign << " " << threshold << " 0.1\n";
  return line.str();
}

// A run folder: a host written along x (1 x 1 voxels in y and z unless given),
// model files under "models/m", and relative names so that lines stay short.
struct scene
{
  explicit scene(const std::vector<float> & hostValues, std::array<unsigned, 3> extent = { 0, 1, 1 })
  {
    // An x extent of 0, the default, means one voxel for each host value. A host with more than
    // one row gives its full extent, as the 5x5x5 scene does for its 125 values.
    if (extent[0] == 0)
    {
      extent[0] = static_cast<unsigned>(hostValues.size());
    }
    // Set before any image is made, because the host here and later images from image() take their
    // extent from it.
    size = extent;
    std::filesystem::create_directory(dir.file("models"));
    host = createHostImage(size, hostValues);
    writeImage(*host, dir.file("host.nii.gz"));
  }

  // The five integers of params are the dilation radius, the patch radii in x, y and z, and the
  // number of feature images. "1 0 0 0 1" grows the region by one voxel, looks at the voxel alone
  // and expects one feature image. Tests that need only one of the two model files write it
  // themselves.
  void model(int label, const std::string & params, const std::string & learners)
  {
    writeModelFiles(dir.file("models/m"), label, params, learners);
  }

  // Feature, mask and exclusion images made here have the host's extent, so they pass the size
  // checks of the run. A test that wants another size has to call createImage directly.
  VolumePointer image(const std::vector<float> & values) const
  {
    auto volume = createHostImage(size, values);
    return volume;
  }

  // The options follow the three fixed arguments, and the run starts in the scene's folder, so
  // relative names find what was written there. Models and images must be on disk before this
  // call. Tests that change the fixed arguments call runTool themselves.
  runResult run(const std::vector<std::string> & options)
  {
    std::vector<std::string> args = { "host.nii.gz", "models/m", "out.nii.gz" };
    args.insert(args.end(), options.begin(), options.end());
    return runTool("labelMend", args, dir.path());
  }

  // Reads what the run left on disk, so it belongs after a run that exited with 0; for refused
  // runs the tests check with fileExists that there is no such file.
  std::vector<float> output() const { return voxels(*readImage(dir.file("out.nii.gz"))); }
  std::vector<float> posteriors(const std::string & name) const { return voxels(*readImage(dir.file(name))); }

  // Returning a set makes the order of the folder listing irrelevant and lets a test compare the
  // names as a whole, so that a map too many is noticed as well as one missing. Files are picked
  // by the start of their name, so a map written under another pattern is not seen here.
  std::set<std::string> posteriorFiles() const
  {
    std::set<std::string> names;
    for (const auto & entry : std::filesystem::directory_iterator(dir.path()))
    {
      const std::string name = entry.path().filename().string();
      if (name.rfind("posterior", 0) == 0)
      {
        names.insert(name);
      }
    }
    return names;
  }

  tempDir dir;
  std::array<unsigned, 3> size;
  VolumePointer host;
};

// With radius 0 and no feature images, entry 3 is the host label at the voxel
// and entry 0 the x offset from the center of the region.
const int hostLabelFeature = 3;
const int xOffsetFeature = 0;

// The expected help comes from mend::printHelp itself, so a change of its wording needs no change
// in the tests.
std::string
helpOf(const std::string & program)
{
  std::ostringstream help;
  mend::printHelp(program, help);
  return help.str();
}

// Elapsed times differ from run to run, so they are replaced before outputs are compared. The
// pattern takes whole seconds only: "in 0 seconds" becomes "in S seconds", while a time with a
// decimal point would stay and show up as a difference.
std::string
withoutTimes(const std::string & text)
{
  return std::regex_replace(text, std::regex("is processed in [0-9]+ seconds"), "is processed in S seconds");
}

} // namespace

TEST(CorrectionEndToEnd, LabelsCompeteAndTiesStayWithTheLowerLabel)
{
  // Host 1 1 2 2 3 3; each label grown by 1 along x, so neighbours overlap.
  scene s({ 1, 1, 2, 2, 3, 3 });
  // Label 1 covers x = 0..2 and votes +1 throughout. Label 2 covers x = 1..4 with scores -1, 1, 1,
  // 1. Label 3 has alpha 2 and covers x = 3..5 with scores -2, 2, 2.
  s.model(1, "1 0 0 0 0", stump(1, 1, hostLabelFeature, -1, 2.5)); // +1 where host <= 2.5
  s.model(2, "1 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 1.5));  // +1 where host > 1.5
  s.model(3, "1 0 0 0 0", stump(1, 2, hostLabelFeature, 1, 2.5));  // +1 where host > 2.5
  const runResult result = s.run({ "-p", "posterior%d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  // x = 2: labels 1 and 2 both reach posteriorOf(1); the lower label keeps it.
  EXPECT_EQ(s.output(), (std::vector<float>{ 1, 1, 1, 2, 3, 3 }));
  // A voxel outside the label's region holds 0 in its map, which tells it apart from a voxel that
  // was judged and voted down, such as the 0.119203 of label 2 at x = 1.
  EXPECT_EQ(s.posteriors("posterior1.nii.gz"), (std::vector<float>{ p1, p1, p1, 0, 0, 0 }));
  EXPECT_EQ(s.posteriors("posterior2.nii.gz"), (std::vector<float>{ 0, pm1, p1, p1, p1, 0 }));
  // Alpha 2 moves the posteriors to 0.982014 and 0.017986. So label 2 keeps x = 3 with 0.880797
  // against 0.017986, and label 3 takes x = 4 with 0.982014 against 0.880797.
  const float p2 = posteriorOf(2.0), pm2 = posteriorOf(-2.0);
  EXPECT_EQ(s.posteriors("posterior3.nii.gz"), (std::vector<float>{ 0, 0, 0, pm2, p2, p2 }));
}

TEST(CorrectionEndToEnd, LabelZeroWithAndWithoutItsParamFile)
{
  // Host 0 0 1 1 1. Label 1 (dilateR 0) evaluates x = 2..4 with center 3 and
  // votes +1 where x - 3 > -0.5: posteriorOf(1) at x = 3, 4 and posteriorOf(-1)
  // at x = 2, which beats only a start of 0.
  const std::string label1 = stump(1, 1, xOffsetFeature, 1, -0.5);
  {
    // Without a param file for label 0, a label has to beat 0.5. At x = 2 label 1 reaches only
    // 0.119203 and loses; at x = 3 and 4 it has 0.880797 and wins.
    scene s({ 0, 0, 1, 1, 1 });
    s.model(1, "0 0 0 0 0", label1);
    const runResult result = s.run({});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 1, 1 })) << "start 0.5 without label 0's param file";
  }
  {
    scene s({ 0, 0, 1, 1, 1 });
    s.model(1, "0 0 0 0 0", label1);
    // Label 0 has no learners here and casts no votes, yet the mere presence of this file lowers
    // the start to 0, so that 0.119203 is enough for label 1 at x = 2.
    writeTextFile(paramFileFor(s.dir.file("models/m"), 0), "1 0 0 0 0\n");
    const runResult result = s.run({});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 1, 1, 1 })) << "start 0 with a param file alone";
  }
  {
    // Label 0 modelled: dilateR 1 gives it x = 1, 2 (background grown, within
    // the grown foreground); it votes +1 where the host label is <= 0.5.
    scene s({ 0, 0, 1, 1, 1 });
    s.model(1, "0 0 0 0 0", label1);
    s.model(0, "1 0 0 0 0", stump(1, 0.5, hostLabelFeature, -1, 0.5));
    const runResult result = s.run({ "-p", "posterior%d.nii.gz" });
    ASSERT_EQ(result.exitCode, 0) << result.out;
    // Alpha 0.5 gives 0.731059 and 0.268941. Even the lower one lies above label 1's 0.119203,
    // which is what lets label 0 hold x = 2 after voting against itself there.
    const float p0 = posteriorOf(0.5), pm0 = posteriorOf(-0.5);
    EXPECT_EQ(s.posteriors("posterior0.nii.gz"), (std::vector<float>{ 0, p0, pm0, 0, 0 }));
    // x = 2: label 0 took it with posteriorOf(-0.5) > posteriorOf(-1) of label 1.
    EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 1, 1 }));
    // The map of label 1 keeps its own posterior at x = 2 although label 0 holds that voxel: a map
    // records how the label was judged, not whether it won.
    EXPECT_EQ(s.posteriors("posterior1.nii.gz"), (std::vector<float>{ 0, 0, pm1, p1, p1 }));
  }
}

TEST(CorrectionEndToEnd, ExclusionValuesKeepTheLabelOut)
{
  scene s({ 1, 1, 1, 1, 1, 1 });
  // The learner votes +1 at every voxel of this host, so a 0 in the results can only come from the
  // exclusion image.
  s.model(1, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NRRD, because ITK's NIfTI reader turns NaN voxels into 0.
  writeImage(*s.image({ 0, 255, -1, nan, 1e-30f, 0 }), s.dir.file("exclude1.nrrd"));
  const runResult result = s.run({ "-x", "1", "exclude1.nrrd", "-p", "posterior%d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  // Whatever is not exactly 0 excludes here: 255, -1, NaN and even 1e-30. A test for values above
  // 0 would miss -1 and NaN, and rounding to whole numbers would lose 1e-30. An excluded voxel has
  // posterior 0 and, with no other label to claim it, ends as 0.
  EXPECT_EQ(s.output(), (std::vector<float>{ 1, 0, 0, 0, 0, 1 }));
  EXPECT_EQ(s.posteriors("posterior1.nii.gz"), (std::vector<float>{ p1, 0, 0, 0, 0, p1 }));
}

TEST(CorrectionEndToEnd, MaskDecidesTheRegionOfTheLabel)
{
  // Host 0 0 1 1 0 0 0 0; the label-1 mask marks x = 5 only. Grown by 1 the
  // mask covers x = 4..6, the grown foreground x = 1..4: only x = 4 remains,
  // and the host's own label-1 voxels end as 0.
  scene s({ 0, 0, 1, 1, 0, 0, 0, 0 });
  // No host label is above 5, so the vote is +1 wherever one is cast, and the output shows the
  // region and nothing else.
  s.model(1, "1 0 0 0 0", stump(1, 1, hostLabelFeature, -1, 5));
  // The mark is a 3 although the mask belongs to label 1: a mask voxel does not have to hold the
  // label's number.
  writeImage(*s.image({ 0, 0, 0, 0, 0, 3, 0, 0 }), s.dir.file("mask1.nii.gz"));
  const runResult result = s.run({ "-m", "mask%d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 0, 1, 0, 0, 0 }));
  // These lines show the number of feature images, 0, then the mask pattern filled in with the
  // label, and last the center at (4,0,0), the one voxel that remains.
  EXPECT_NE(result.out.find("\n0\nmask1.nii.gz\nNFeature: 13\npreparing data...\ncenter location: (4,0,0)"),
            std::string::npos)
    << result.out;
  // A "dilateR: " line is what a label with an empty region prints before it is given up, so it
  // must not appear for a region of one voxel.
  EXPECT_EQ(result.out.find("dilateR: "), std::string::npos);
}

TEST(CorrectionEndToEnd, GivenUpLabelsWriteNoPosteriorMapAndNoTimingLine)
{
  // Labels 0 (dilateR 0: background and foreground do not meet) and 2 (absent
  // from the host) have empty regions; 1 and 3 are decided.
  scene s({ 1, 1, 0, 3, 3 });
  // All four labels get both model files, so an empty region is the only reason left for giving a
  // label up.
  for (int label : { 0, 1, 2, 3 })
  {
    s.model(label, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
  }
  const runResult result = s.run({ "-p", "posterior%04d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(s.posteriorFiles(), (std::set<std::string>{ "posterior0001.nii.gz", "posterior0003.nii.gz" }));
  EXPECT_EQ(s.output(), (std::vector<float>{ 1, 1, 0, 3, 3 }));
  // A label that is given up still reads its model and starts preparing. It then prints its
  // dilation radius, and the next label follows at once, with no center, saving or timing line in
  // between.
  const std::string givenUp = "Tlabel  2\nmodels/m-AdaBoostResults-param-Tlabel2\nmodels/m-AdaBoostResults-Tlabel2\n"
                              "#weak learners: 1\n0\nNFeature: 13\npreparing data...\ndilateR: 0\nTlabel  3\n";
  EXPECT_NE(result.out.find(givenUp), std::string::npos) << result.out;
  // The capital L and the single space matter: progress lines read "Tlabel  0", with a small l and
  // two spaces, so this search hits the timing line and not them.
  EXPECT_EQ(result.out.find("Label 0 "), std::string::npos);
  EXPECT_EQ(result.out.find("Label 2 "), std::string::npos);
  EXPECT_NE(result.out.find("Label 1 is processed in "), std::string::npos);
  EXPECT_NE(result.out.find("Label 3 is processed in "), std::string::npos);
}

TEST(CorrectionEndToEnd, FailedFeatureReadAtLabelFiveKeepsEarlierMapsAndWritesNoOutput)
{
  scene s({ 0, 1, 2, 3, 4, 5, 0 });
  for (int label = 0; label <= 5; ++label)
  {
    s.model(label, "1 0 0 0 1", stump(1, 1, hostLabelFeature, 1, -1));
    // feature5.nii.gz is left out on purpose. With %d in the pattern each label reads an image of
    // its own, so the failure comes only after labels 0 to 4 have been decided.
    if (label < 5)
    {
      writeImage(*s.image({ 1, 2, 3, 4, 5, 6, 7 }), s.dir.file("feature" + std::to_string(label) + ".nii.gz"));
    }
  }
  const runResult result = s.run({ "-f", "feature%d.nii.gz", "-p", "posterior%04d.nii.gz" });
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.out.find("Tlabel  5\n"), std::string::npos);
  EXPECT_NE(result.out.find("loading feature5.nii.gz\nimage 'feature5.nii.gz' does not exist\n"), std::string::npos)
    << result.out;
  // A missing file is to be reported in the tool's own words, not through the printout of an ITK
  // exception.
  EXPECT_EQ(result.out.find("ExceptionObject"), std::string::npos) << result.out;
  // Maps are saved label by label, so the five finished ones stay on disk. The corrected
  // segmentation is saved only after the last label, so a run that stops at label 5 must not leave
  // one.
  EXPECT_EQ(s.posteriorFiles(),
            (std::set<std::string>{ "posterior0000.nii.gz",
                                    "posterior0001.nii.gz",
                                    "posterior0002.nii.gz",
                                    "posterior0003.nii.gz",
                                    "posterior0004.nii.gz" }));
  EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz")));
}

TEST(CorrectionEndToEnd, RefusalsEndTheRunWithOneLineAndNoOutput)
{
  struct refusal
  {
    const char * what;
    std::vector<std::string> options;
    std::string params;
    std::string learners;
    std::string lastLine; // the whole last line, or its start when it ends with "..."
  };
  // Every case passes -p, so that a run which got as far as deciding label 1 would leave a map and
  // give itself away. In the featureID case the first learner is valid and the second uses 13, the
  // first number past the last entry 12: one bad learner is enough to refuse the model.
  const std::vector<refusal> refusals = {
    { "pattern with %n",
      { "-f", "f%n.nii", "-p", "posterior%d.nii.gz" },
      "0 0 0 0 1",
      stump(1, 1, 3, 1, 0.5),
      "file-name pattern 'f%n.nii' is refused: ..." },
    { "posterior pattern with two conversions",
      { "-p", "posterior%d_%d.nii.gz" },
      "0 0 0 0 0",
      stump(1, 1, 3, 1, 0.5),
      "file-name pattern 'posterior%d_%d.nii.gz' is refused: ..." },
    { "feature image of another size",
      { "-f", "small.nii.gz", "-p", "posterior%d.nii.gz" },
      "0 0 0 0 1",
      stump(1, 1, 3, 1, 0.5),
      "feature image 'small.nii.gz' is 4x1x1 but the segmentation is 5x1x1" },
    { "mask image of another size",
      { "-m", "small.nii.gz", "-p", "posterior%d.nii.gz" },
      "0 0 0 0 0",
      stump(1, 1, 3, 1, 0.5),
      "mask image 'small.nii.gz' is 4x1x1 but the segmentation is 5x1x1" },
    { "featureID beyond the vector",
      { "-p", "posterior%d.nii.gz" },
      "0 0 0 0 0",
      stump(1, 1, 3, 1, 0.5) + stump(2, 1, 13, 1, 0.5),
      "label 1: weak learner 2 uses feature 13 but the feature vector has 13 entries (0..12)..." },
    { "negative patch radius",
      { "-p", "posterior%d.nii.gz" },
      "0 0 -1 0 0",
      stump(1, 1, 3, 1, 0.5),
      "models/m-AdaBoostResults-param-Tlabel1..." },
  };
  for (const auto & item : refusals)
  {
    scene s({ 1, 1, 1, 1, 1 });
    s.model(1, item.params, item.learners);
    // Every scene gets this image, though only the two size cases name it: it has 4 voxels along x
    // against the host's 5.
    writeImage(*createImage({ 4, 1, 1 }, 1.0f), s.dir.file("small.nii.gz"));
    const runResult result = s.run(item.options);
    EXPECT_EQ(result.exitCode, 255) << item.what;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty()) << item.what;
    const std::string & last = lines.back();
    const std::string expected = item.lastLine;
    // Three dots at the end ask for a partial match, in which the text before them may stand
    // anywhere in the last line. Without the dots the whole line has to be equal, which is how the
    // two size messages are checked.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
    {
      EXPECT_NE(last.find(expected.substr(0, expected.size() - 3)), std::string::npos) << item.what << ": " << last;
    }
    else
    {
      EXPECT_EQ(last, expected) << item.what;
    }
    EXPECT_TRUE(s.posteriorFiles().empty()) << item.what;
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz"))) << item.what;
  }
}

TEST(CorrectionEndToEnd, WholeRunPrintsTheDesignedLinesInOrder)
{
  // Host 5x5x5: label 1 on the block 1..3, label 2 at its center (2,2,2).
  // Patch radius 1 and one feature image give 225 features; entry 29 is the
  // host label at the voxel and entry 30 the centered feature value there.
  std::vector<float> host(125, 0.0f), feature(125), mask1(125, 0.0f), mask2(125, 0.0f), exclusion1(125, 0.0f);
  // Index of a voxel with x running fastest, the order in which the image values are given: at(2,
  // 2, 2) = 2 + 5 * (2 + 5 * 2) = 62.
  auto at = [](int x, int y, int z) { return static_cast<std::size_t>(x + 5 * (y + 5 * z)); };
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
      {
        const bool block = x >= 1 && x <= 3 && y >= 1 && y <= 3 && z >= 1 && z <= 3;
        host[at(x, y, z)] = block ? 1.0f : 0.0f;
        // The three digits spell z, y and x, so a value taken from a wrong voxel is easy to
        // recognise. By symmetry the mean over the whole image and the mean over the 27-voxel
        // block are both 222, the value at (2,2,2), so the centered value there is 0.
        feature[at(x, y, z)] = static_cast<float>(x + 10 * y + 100 * z);
      }
  // This has to come after the loop, which sets the center to 1 like the rest of the block.
  host[at(2, 2, 2)] = 2.0f;
  mask1[at(2, 2, 2)] = 1.0f;
  mask2[at(2, 2, 2)] = 1.0f;
  exclusion1[at(1, 1, 1)] = 1.0f;
  scene s(host, { 5, 5, 5 });
  // The feature image gives each patch voxel a second entry. After the three offsets come 27 pairs
  // of host label and feature value, and the middle voxel is number 13 counted from 0, so its pair
  // stands at 3 + 2 * 13 = 29 and at 30.
  writeImage(*s.image(feature), s.dir.file("feature.nii.gz"));
  // Growing takes in diagonal neighbours: this single marked voxel, grown by 1, covers the full
  // 3x3x3 block with its corners. With a growth along the axes only, label 1 would reach 7 voxels.
  writeImage(*s.image(mask1), s.dir.file("mask1.nii.gz"));
  writeImage(*s.image(mask2), s.dir.file("mask2.nii.gz"));
  writeImage(*s.image(exclusion1), s.dir.file("exclude1.nii.gz"));
  // An exclusion image of zeros keeps nothing out, but the line that names it must still be
  // printed ahead of "Tlabel  2".
  writeImage(*s.image(std::vector<float>(125, 0.0f)), s.dir.file("exclude2.nii.gz"));
  // Label 1: the mask grown by 1 is the block; +1 where the host label > 0.5.
  s.model(1, "1 1 1 1 1", stump(1, 1, 29, 1, 0.5));
  // Label 2: the mask alone; +1 on host label 2, +1 on a centered value > -0.5.
  s.model(2, "0 1 1 1 1", stump(1, 2, 29, 1, 1.5) + stump(2, 0.5, 30, 1, -0.5));
  const runResult result = s.run({ "-f",
                                   "feature.nii.gz",
                                   "-m",
                                   "mask%d.nii.gz",
                                   "-x",
                                   "1",
                                   "exclude1.nii.gz",
                                   "-x",
                                   "2",
                                   "exclude2.nii.gz",
                                   "-p",
                                   "posterior%04d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  // The list is compared as a whole, so a line added, dropped or moved fails the test. Label 0 has
  // no model and prints nothing but its own line. The shared feature image is announced again for
  // each label that uses it.
  const std::vector<std::string> expected = {
    "host.nii.gz",
    "5:5:5",
    "excluded: 1 exclude1.nii.gz",
    "excluded: 2 exclude2.nii.gz",
    "feature #:1",
    "maskFlag:1  mask%d.nii.gz",
    "label #: 2",
    "Tlabel  0",
    "using exclusion mask: exclude1.nii.gz",
    "Tlabel  1",
    "models/m-AdaBoostResults-param-Tlabel1",
    "models/m-AdaBoostResults-Tlabel1",
    "#weak learners: 1",
    "loading feature.nii.gz",
    "1",
    "mask1.nii.gz",
    "NFeature: 225",
    "preparing data...",
    "mean intensity : sample #222:125", // the grown foreground is the whole image
    "center location: (2,2,2) feature #:225",
    "making corrections...",
    "saving posterior map for label 1 .... ",
    "Label 1 is processed in S seconds.",
    "using exclusion mask: exclude2.nii.gz",
    "Tlabel  2",
    "models/m-AdaBoostResults-param-Tlabel2",
    "models/m-AdaBoostResults-Tlabel2",
    "#weak learners: 2",
    "loading feature.nii.gz",
    "1",
    "mask2.nii.gz",
    "NFeature: 225",
    "preparing data...",
    "mean intensity : sample #222:27", // dilateR 0: the block itself
    "center location: (2,2,2) feature #:225",
    "making corrections...",
    "saving posterior map for label 2 .... ",
    "Label 2 is processed in S seconds.",
    "saving corrected segmentation to out.nii.gz",
    "finished..",
  };
  EXPECT_EQ(splitLines(withoutTimes(result.out)), expected);
  EXPECT_EQ(result.err, "");
  std::vector<float> corrected(125, 0.0f), posterior1(125, 0.0f), posterior2(125, 0.0f);
  for (std::size_t i = 0; i < 125; ++i)
  {
    // Label 1 takes the block except for the excluded corner. The center is included: its host
    // label 2 is above 0.5, so the map of label 1 holds p1 there although the voxel goes to label
    // 2.
    if (host[i] > 0 && i != at(1, 1, 1))
    {
      corrected[i] = 1.0f;
      posterior1[i] = p1;
    }
  }
  corrected[at(2, 2, 2)] = 2.0f;
  // Both learners of label 2 vote +1 at the center, since 2 > 1.5 and 222 - 222 > -0.5. The score
  // is 2 + 0.5 = 2.5 and the posterior 0.993307, which beats label 1's 0.880797.
  posterior2[at(2, 2, 2)] = posteriorOf(2.5);
  EXPECT_EQ(s.output(), corrected);
  EXPECT_EQ(s.posteriors("posterior0001.nii.gz"), posterior1);
  EXPECT_EQ(s.posteriors("posterior0002.nii.gz"), posterior2);
  EXPECT_EQ(s.posteriorFiles(), (std::set<std::string>{ "posterior0001.nii.gz", "posterior0002.nii.gz" }));
  auto written = readImage(s.dir.file("posterior0001.nii.gz"));
  // The voxel comparisons above say nothing about where the image lies in space, so the map is
  // checked separately against the host's geometry.
  expectSameGeometry(*written, *s.host);
}

TEST(CorrectionEndToEnd, HostVoxelAboveTheLargestLabelIsRefusedBeforeAnyWork)
{
  // 2^24 + 2 would mean almost 17 million labels visited, one line each; above
  // 2^24 whole numbers share floats, so the output could not hold them anyway.
  scene s({ 0, 1, 1, 16777218.0f, 1 });
  s.model(1, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
  const runResult result = s.run({ "-p", "posterior%d.nii.gz" });
  EXPECT_EQ(result.exitCode, 255);
  // The host holds 2^24 + 2 because 2^24 + 1 has no float of its own and would be stored as
  // 16777216, which this check lets through. The option lines come before the refusal, but no
  // "label #" line does. The two spaces after "maskFlag:0" remain because there is no pattern to
  // follow them.
  const std::vector<std::string> expected = {
    "host.nii.gz",
    "5:1:1",
    "feature #:0",
    "maskFlag:0  ",
    "segmentation 'host.nii.gz' holds the value 16777218 at voxel (3,0,0), above the largest label 16777216 (labels "
    "above 2^24 cannot be told apart in 32-bit float voxels)",
  };
  EXPECT_EQ(splitLines(result.out), expected);
  EXPECT_TRUE(s.posteriorFiles().empty());
  EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz")));
}

// A run prints a line for every label up to the host's largest: at 2^20 it
// still runs (one "Tlabel" line each, label 1 corrected as ever), above it
// the host is refused after the option lines, before any work.
TEST(CorrectionEndToEnd, LargestLabelAboveTheWalkedBoundIsRefused)
{
  const struct
  {
    // Whole numbers up to 2^24 are exact in a float, so 1048577 really is one above the bound. The
    // last case, 2^24 itself, can be held in a voxel and has to be stopped by the lower bound on
    // the labels walked.
    float largest;
    int exitCode;
  } cases[] = { { 1048576.0f, 0 }, { 1048577.0f, 255 }, { 16777216.0f, 255 } };
  for (const auto & c : cases)
  {
    scene s({ 0, 1, 1, c.largest, 1 });
    s.model(1, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
    // Excluding for label 0 gives a line that belongs to one label only, so the test can check
    // that it is printed once and not again at each of the labels that follow.
    const runResult result = s.run({ "-x", "0", "host.nii.gz" });
    EXPECT_EQ(result.exitCode, c.exitCode) << c.largest;
    const std::vector<std::string> lines = splitLines(result.out);
    if (c.exitCode == 0)
    {
      // Labels 0 to 1048576 make 1048577 lines.
      EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(), [](const std::string & line) { return line.rfind("Tlabel  ", 0) == 0; }),
                1048577);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "using exclusion mask: host.nii.gz"), 1);
      // The voxel at x = 3 carries a label without a model, so nothing claims it and it ends as 0.
      // Label 1 keeps x = 1, 2 and 4.
      EXPECT_EQ(s.output(), (std::vector<float>{ 0, 1, 1, 0, 1 }));
      continue;
    }
    // The float is turned into an integer before it is printed or added to: to_string of a float
    // would append decimals, and 16777216.0f + 1 in float would round back to 16777216 instead of
    // giving 16777217 lines.
    const std::string largest = std::to_string(static_cast<long long>(c.largest));
    const std::vector<std::string> expected = {
      "host.nii.gz",
      "5:1:1",
      "excluded: 0 host.nii.gz",
      "feature #:0",
      "maskFlag:0  ",
      "segmentation 'host.nii.gz': its largest label " + largest +
        " is above 1048576, the largest a run walks (a line for every label from 0 up to it would be " +
        std::to_string(static_cast<long long>(c.largest) + 1) + " lines); relabel it with labels from 0 to 1048576",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz")));
  }
}

TEST(CorrectionEndToEnd, HalfPresentModelWarnsAndTheLabelIsSkipped)
{
  const std::string param2 = "models/m-AdaBoostResults-param-Tlabel2";
  const std::string learners2 = "models/m-AdaBoostResults-Tlabel2";
  const struct
  {
    const char * what;
    int label;
    bool param;    // the param file is written
    bool learners; // the weak-learner file is written
    // Puts a folder where the weak-learner file belongs, so the name exists but cannot serve as
    // the file. It goes with learners = false, since one name cannot be both.
    bool learnersAsFolder;
    bool marker; // an interrupted trainMend's commit marker is there
    std::string warning;
  } cases[] = {
    { "learners missing",
      2,
      true,
      false,
      false,
      false,
      "warning: label 2 is not corrected, its model is half there: '" + learners2 + "' is missing (while '" + param2 +
        "' is there)" },
    { "param file missing",
      2,
      false,
      true,
      false,
      false,
      "warning: label 2 is not corrected, its model is half there: '" + param2 + "' is missing (while '" + learners2 +
        "' is there)" },
    { "learners are a folder",
      2,
      true,
      false,
      true,
      false,
      "warning: label 2 is not corrected, its model is half there: '" + learners2 + "' is a folder (while '" + param2 +
        "' is there)" },
    { "left by an interrupted trainMend",
      2,
      true,
      false,
      false,
      true,
      "warning: label 2 is not corrected, its model is half there: '" + learners2 + "' is missing (while '" + param2 +
        "' is there); an interrupted trainMend left it so: run trainMend with this prefix again to finish it" },
    // Label 0's param file alone is a documented state: it sets the start posterior.
    { "label 0's param file alone", 0, true, false, false, false, "" },
  };
  for (const auto & c : cases)
  {
    scene s({ 1, 1, 2, 2, 2, 1 });
    s.model(1, "1 0 0 0 0", stump(1, 1, hostLabelFeature, -1, 5));
    const std::string prefix = s.dir.file("models/m");
    // The halves are written one by one, not through scene::model, which would write both.
    if (c.param)
    {
      writeTextFile(paramFileFor(prefix, c.label), "1 0 0 0 0\n");
    }
    if (c.learners)
    {
      // With alpha 5 and a vote of +1 on every voxel of this host, label 2 would reach 0.999955
      // and beat label 1. Had the half model been used after all, the output would show it.
      writeTextFile(weakLearnerFileFor(prefix, c.label), stump(1, 5, hostLabelFeature, 1, 0.5));
    }
    if (c.learnersAsFolder)
    {
      std::filesystem::create_directory(weakLearnerFileFor(prefix, c.label));
    }
    if (c.marker)
    {
      writeTextFile(prefix + "-trainMend-commit-Tlabel2", "");
    }
    const runResult result = s.run({});
    ASSERT_EQ(result.exitCode, 0) << c.what << ": " << result.out;
    // Standard error is compared whole, so the warning has to come exactly once and alone. With
    // the exit code of 0 above, this says that a half-present model is reported but does not end
    // the run.
    EXPECT_EQ(result.err, c.warning.empty() ? "" : c.warning + "\n") << c.what;
    // Standard output is that of a label without a model.
    const std::string printed = c.param ? "Tlabel  2\n" + param2 + "\nsaving corrected" : "Tlabel  2\nsaving corrected";
    // Label 2 is the last label, so the saving line follows it directly. In the label 0 case
    // c.param speaks of label 0's file and not of label 2's, so the expected text does not apply
    // there.
    if (c.label == 2)
    {
      EXPECT_NE(result.out.find(printed), std::string::npos) << c.what << ": " << result.out;
    }
    EXPECT_EQ(result.out.find("warning"), std::string::npos) << c.what;
    // Label 1 (grown by 1, +1 on host labels up to 5) takes what it reaches;
    // label 2 takes nothing.
    EXPECT_EQ(s.output(), (std::vector<float>{ 1, 1, 1, 0, 1, 1 })) << c.what;
  }
}

TEST(CorrectionEndToEnd, NoModelUnderThePrefixWarnsNamingTheNearestPrefixes)
{
  const struct
  {
    const char * what;
    // The files are created empty, so the warning can rest on their names alone. For "subj", the
    // pair for label 1 and the lone param file for label 2 together give "labels 1 to 2", while
    // subj-trainMend.json and notes.txt add no prefix to the list.
    std::vector<std::string> modelFiles; // created in "models"
    std::string prefix;
    std::string warningEnd; // after "...so the output is all 0; "
  } cases[] = {
    { "one letter off",
      { "subj-AdaBoostResults-Tlabel1",
        "subj-AdaBoostResults-param-Tlabel1",
        "subj-AdaBoostResults-param-Tlabel2",
        "other-AdaBoostResults-Tlabel7",
        "subj-trainMend.json",
        "notes.txt" },
      "models/sbj",
      "the folder 'models' holds model files under 'models/subj' (labels 1 to 2), 'models/other' (label 7)" },
    { "nearest first, three shown",
      { "aaaa-AdaBoostResults-Tlabel1",
        "ab-AdaBoostResults-Tlabel1",
        "abc-AdaBoostResults-Tlabel1",
        "abcd-AdaBoostResults-Tlabel1",
        "abd-AdaBoostResults-Tlabel1",
        "abd-AdaBoostResults-Tlabel3",
        "abd-AdaBoostResults-param-Tlabel5" },
      "models/abcx",
      "the folder 'models' holds model files under 'models/abc' (label 1), 'models/abcd' (label 1), 'models/ab' "
      "(label 1) and 2 more prefixes" },
    { "models only for other labels",
      { "m-AdaBoostResults-Tlabel5", "m-AdaBoostResults-param-Tlabel5" },
      "models/m",
      "the prefix's models are of label 5, above the largest label 2 of the segmentation 'host.nii.gz'" },
    { "a folder without model files",
      { "subj-AdaBoostResults-x", "readme" },
      "models/m",
      "the folder 'models' holds no model files" },
    { "a folder that does not exist", {}, "nowhere/m", "the folder 'nowhere' does not exist" },
    { "a prefix with a control byte", {}, "models/m\x1b[2J", "the folder 'models' holds no model files" },
  };
  for (const auto & c : cases)
  {
    scene s({ 0, 1, 2, 2 });
    for (const auto & name : c.modelFiles)
    {
      writeTextFile(s.dir.file("models/" + name), "");
    }
    const runResult result = runTool("labelMend", { "host.nii.gz", c.prefix, "out.nii.gz" }, s.dir.path());
    ASSERT_EQ(result.exitCode, 0) << c.what << ": " << result.out;
    std::string shownPrefix = c.prefix;
    // The warning must show the control byte as the four characters \x1b, so that a terminal
    // prints it instead of acting on it. The ordinary characters after it stay as they are.
    if (shownPrefix.find('\x1b') != std::string::npos)
    {
      shownPrefix = "models/m\\x1b[2J";
    }
    EXPECT_EQ(result.err,
              "warning: no label from 0 to 2 has a model under the prefix '" + shownPrefix +
                "', so the output is all 0; " + c.warningEnd + "\n")
      << c.what;
    EXPECT_EQ(splitLines(result.out).back(), "finished..") << c.what;
    // A run without any model still succeeds and writes its output. The host labels are not
    // carried over: a voxel no label claims becomes 0, even where the host holds 1 or 2.
    EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 0 })) << c.what;
  }
}

TEST(CorrectionEndToEnd, NonFiniteFeatureVoxelIsRefusedNamingImageAndVoxel)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    const char * file;
    float value;
    std::string lastLine; // "" when the run succeeds
  } cases[] = {
    { "feature.mha",
      nan,
      "feature image 'feature.mha' holds nan at voxel (4,0,0): its voxels must be finite numbers (replace NaN and "
      "infinite values, e.g. by 0)" },
    { "feature.nrrd",
      -inf,
      "feature image 'feature.nrrd' holds -inf at voxel (4,0,0): its voxels must be finite numbers (replace NaN and "
      "infinite values, e.g. by 0)" },
    { "feature.mha", inf, "feature image 'feature.mha' holds inf at voxel (4,0,0): ..." },
    // ITK's NIfTI reader turns NaN into 0 as it reads: the run goes on, with
    // the mean of 10 20 30 40 0 60 70.
    { "feature.nii.gz", nan, "" },
  };
  for (const auto & c : cases)
  {
    scene s({ 0, 1, 1, 1, 1, 1, 0 });
    // The only learner looks at the host label and not at the feature value. The image is checked
    // all the same, because the model's feature image count of 1 makes the run load it.
    s.model(1, "1 0 0 0 1", stump(1, 1, hostLabelFeature, 1, 0.5));
    // The tested value sits at x = 4, which is the voxel (4,0,0) named in the messages.
    writeImage(*s.image({ 10, 20, 30, 40, c.value, 60, 70 }), s.dir.file(c.file));
    const runResult result = s.run({ "-f", c.file, "-p", "posterior%d.nii.gz" });
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty());
    if (c.lastLine.empty())
    {
      EXPECT_EQ(result.exitCode, 0) << c.file << ": " << result.out;
      // The mean is (10 + 20 + 30 + 40 + 0 + 60 + 70) / 7 = 230 / 7 = 32.8571. All 7 voxels are
      // sampled, because the foreground x = 1..5 grown by 1 reaches both ends.
      EXPECT_NE(result.out.find("mean intensity : sample #32.8571:7"), std::string::npos) << result.out;
      continue;
    }
    EXPECT_EQ(result.exitCode, 255) << c.file;
    if (c.lastLine.size() > 3 && c.lastLine.compare(c.lastLine.size() - 3, 3, "...") == 0)
    {
      // Here the text before the dots has to open the last line; finding it further on is not
      // enough.
      EXPECT_EQ(lines.back().rfind(c.lastLine.substr(0, c.lastLine.size() - 3), 0), 0u) << lines.back();
    }
    else
    {
      EXPECT_EQ(lines.back(), c.lastLine);
    }
    // The line before the refusal shows that the image is checked when it is loaded for its label,
    // after the progress line that names it.
    EXPECT_EQ(lines[lines.size() - 2], "loading " + std::string(c.file));
    EXPECT_TRUE(s.posteriorFiles().empty()) << c.file;
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz"))) << c.file;
  }
}

TEST(CorrectionEndToEnd, MessagesNameTheLabelAndEscapeWhatTheyQuote)
{
  const std::string param1 = "models/m-AdaBoostResults-param-Tlabel1";
  const std::string learners1 = "models/m-AdaBoostResults-Tlabel1";
  const struct
  {
    const char * what;
    std::string params;
    std::string learners;
    std::vector<std::string> options;
    // Only the start is compared, so the limit that follows "more than " is not fixed by this
    // test. Radii of 2000 mean 4001^3 = 64048012001 patch voxels, and 1000,1000,1 mean 2001 * 2001
    // * 3 = 12012003.
    std::string lastLineStart;
  } cases[] = {
    { "absurd patch radii",
      "0 2000 2000 2000 0",
      stump(1, 1, 3, 1, 0.5),
      {},
      "label 1, model param file '" + param1 + "': patch radii 2000,2000,2000 with 0 feature images give more than " },
    { "absurd radii with feature images",
      "0 1000 1000 1 1",
      stump(1, 1, 3, 1, 0.5),
      { "-f", "f.nii.gz" },
      "label 1, model param file '" + param1 + "': patch radii 1000,1000,1 with 1 feature images give more than " },
    { "escape sequence in a learner record",
      "0 0 0 0 0",
      "1 0.5 0.1 3 1 \x1b[31mred 0.1\n",
      {},
      "weak-learner file '" + learners1 + "' is damaged: line 1 holds '\\x1b[31mred', which is not a finite number" },
    { "bell in a param field",
      "0 0 \a7 0 0",
      stump(1, 1, 3, 1, 0.5),
      {},
      "model param file '" + param1 +
        "' is damaged: patchRadiusY (integer 3 of 5) reads '\\x077', not a 32-bit integer" },
  };
  for (const auto & c : cases)
  {
    scene s({ 1, 1, 1, 1, 1 });
    s.model(1, c.params, c.learners);
    writeImage(*s.image({ 1, 2, 3, 4, 5 }), s.dir.file("f.nii.gz"));
    const runResult result = s.run(c.options);
    EXPECT_EQ(result.exitCode, 255) << c.what;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty()) << c.what;
    // In the bell case the quoted '\x077' is the escaped byte \x07 followed by the 7 that stood
    // after it in the field, not a longer number.
    EXPECT_EQ(lines.back().rfind(c.lastLineStart, 0), 0u) << c.what << ": " << lines.back();
    // Neither raw byte may reach the output. The bell and the escape character are the two control
    // bytes the cases put into the model files.
    EXPECT_EQ(lines.back().find_first_of("\x07\x1b"), std::string::npos) << c.what;
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz"))) << c.what;
  }
}

TEST(CorrectionEndToEnd, ExclusionLabelBeyondTheIntRangeIsRefused)
{
  // Narrowed to 32 bits, 4294967297 would be label 1 and keep it out of x = 1.
  scene s({ 1, 1, 1 });
  s.model(1, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
  writeImage(*s.image({ 0, 1, 0 }), s.dir.file("exclude.nii.gz"));
  const runResult result = s.run({ "-x", "4294967297", "exclude.nii.gz" });
  EXPECT_EQ(result.exitCode, 255);
  // The refusal follows the host's name and extent and comes ahead of the "feature #" line, so the
  // run stops before any label is visited.
  EXPECT_EQ(splitLines(result.out),
            (std::vector<std::string>{ "host.nii.gz", "3:1:1", "the -x label '4294967297' is out of range" }));
  EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz")));
}

// The words every tool here has: help and version before any file is read,
// whatever the three arguments name.
TEST(CorrectionEndToEnd, HelpAndVersionAreAnsweredBeforeAnyFileIsRead)
{
  // The expected text is put together from MEND_VERSION and ITK's own version call, so a new
  // release of either does not make the test fail.
  const std::string version =
    std::string("labelMend ") + MEND_VERSION + " (ITK " + itk::Version::GetITKVersion() + ")\n";
  const std::string help = helpOf(toolPath("labelMend"));
  const struct
  {
    const char * what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
    { "help alone", { "--help" }, help },
    { "short help alone", { "-h" }, help },
    { "version alone", { "--version" }, version },
    { "short version alone", { "-V" }, version },
    { "help after the arguments", { "host.nii.gz", "models/m", "out.nii.gz", "-p", "p%d.nii.gz", "--help" }, help },
    { "version of a run whose host is missing", { "missing.nii.gz", "models/m", "out.nii.gz", "-V" }, version },
  };
  for (const auto & c : cases)
  {
    // The host and model are good enough for a whole run. In the case with complete arguments,
    // out.nii.gz would appear if --help did not stop the run first.
    scene s({ 1, 1, 2 });
    s.model(1, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
    const runResult result = runTool("labelMend", c.args, s.dir.path());
    EXPECT_EQ(result.exitCode, 0) << c.what;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz"))) << c.what;
    EXPECT_TRUE(s.posteriorFiles().empty()) << c.what;
  }
}

// Words the walk passes over, and the thread count, change neither the
// progress lines nor the images: the warnings go to standard error.
TEST(CorrectionEndToEnd, IgnoredWordsWarnAndThreadsChangeNothing)
{
  const std::vector<std::string> options = { "-p", "posterior%d.nii.gz" };
  // Each call builds a scene of its own and reads the images into memory before that scene goes
  // out of scope, so the runs share no files and their results can still be compared afterwards.
  const auto runWith = [&](const std::vector<std::string> & extra)
  {
    scene s({ 1, 1, 2, 2, 3, 3 });
    s.model(1, "1 0 0 0 0", stump(1, 1, hostLabelFeature, -1, 2.5));
    s.model(2, "1 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 1.5));
    s.model(3, "1 0 0 0 0", stump(1, 2, hostLabelFeature, 1, 2.5));
    std::vector<std::string> words = options;
    words.insert(words.end(), extra.begin(), extra.end());
    const runResult result = s.run(words);
    // The output comes first and the maps of labels 1 to 3 follow, in the same order for each run,
    // so that two runs can be compared with a single ==.
    std::vector<std::vector<float>> images = { s.output() };
    for (int label : { 1, 2, 3 })
    {
      images.push_back(s.posteriors("posterior" + std::to_string(label) + ".nii.gz"));
    }
    return std::make_pair(result, images);
  };
  // This run without extra words is the reference for all the cases. It is checked with ASSERT,
  // because comparing against a failed run would prove nothing.
  const auto plain = runWith({});
  ASSERT_EQ(plain.first.exitCode, 0) << plain.first.out;
  ASSERT_EQ(plain.first.err, "");
  const std::string warning = "labelMend: warning: ";
  const struct
  {
    const char * what;
    // A misspelt -mrf gives two warnings, one for the unknown option and one for the word it
    // leaves without an owner. The stray-word case repeats -p with the same pattern, so that the
    // extra word follows an option that already has its value.
    std::vector<std::string> extra;
    std::string err;
  } cases[] = {
    { "-mrf misspelt",
      { "-mfr", "ICM" },
      warning + "option '-mfr' is not known and is ignored\n" + warning +
        "word 'ICM' belongs to no option and is ignored\n" },
    { "another method",
      { "-mrf", "icm[0.5,2]" },
      warning + "-mrf method 'icm[0.5,2]' is not known and is ignored (the method is ICM)\n" },
    { "-mrf at the end", { "-mrf" }, warning + "option '-mrf' at the end has no method and is ignored\n" },
    { "a stray word",
      { "-p", "posterior%d.nii.gz", "extra.nii.gz" },
      warning + "word 'extra.nii.gz' belongs to no option and is ignored\n" },
    { "one thread", { "--threads", "1" }, "" },
    { "three threads", { "--threads=3" }, "" },
  };
  for (const auto & c : cases)
  {
    const auto run = runWith(c.extra);
    EXPECT_EQ(run.first.exitCode, 0) << c.what << ": " << run.first.out;
    EXPECT_EQ(withoutTimes(run.first.out), withoutTimes(plain.first.out)) << c.what;
    EXPECT_EQ(run.first.err, c.err) << c.what;
    // The voxels must be equal without any tolerance, so a thread count that changed even the
    // rounding of a posterior would fail here.
    EXPECT_EQ(run.second, plain.second) << c.what;
  }
}

// An input image that is not there is named on one line, not in the image
// library's printout with this program's source path; so is a bad thread count.
TEST(CorrectionEndToEnd, MissingInputImagesAndBadThreadCountsEndTheRunOnOneLine)
{
  const struct
  {
    const char * what;
    std::vector<std::string> args; // after "labelMend"
    std::string lastLine;
  } cases[] = {
    { "host",
      { "missing.nii.gz", "models/m", "out.nii.gz", "-p", "p%d.nii.gz" },
      "image 'missing.nii.gz' does not exist" },
    { "feature image",
      { "host.nii.gz", "models/m", "out.nii.gz", "-f", "f.nii.gz", "none.nii.gz" },
      "image 'none.nii.gz' does not exist" },
    { "feature image of label 2",
      { "host.nii.gz", "models/m", "out.nii.gz", "-f", "f%d.nii.gz" },
      "image 'f2.nii.gz' does not exist" },
    { "mask image",
      { "host.nii.gz", "models/m", "out.nii.gz", "-m", "mask%d.nii.gz" },
      "image 'mask1.nii.gz' does not exist" },
    { "exclusion image",
      { "host.nii.gz", "models/m", "out.nii.gz", "-x", "2", "gone/x.nii.gz" },
      "image 'gone/x.nii.gz' does not exist" },
    { "half of a NIfTI pair",
      { "pair.hdr", "models/m", "out.nii.gz" },
      "image 'pair.hdr' needs the file 'pair.img', which does not exist" },
    { "no thread",
      { "host.nii.gz", "models/m", "out.nii.gz", "--threads", "0" },
      "--threads must be a whole number from 1 to 1024, not '0'" },
    { "thread count missing",
      { "host.nii.gz", "models/m", "out.nii.gz", "--threads" },
      "option --threads needs a thread count" },
  };
  for (const auto & c : cases)
  {
    scene s({ 1, 1, 2, 2 });
    s.model(1, "0 0 0 0 1", stump(1, 1, hostLabelFeature, 1, 0.5));
    s.model(2, "0 0 0 0 1", stump(1, 1, hostLabelFeature, 1, 1.5));
    writeImage(*s.image({ 1, 2, 3, 4 }), s.dir.file("f.nii.gz"));
    // f1.nii.gz is there and f2.nii.gz is not, so the case with "f%d.nii.gz" gets through label 1
    // and fails at label 2.
    writeImage(*s.image({ 1, 2, 3, 4 }), s.dir.file("f1.nii.gz"));
    // Writing to a .hdr name puts the voxels into pair.img beside it. Removing that file leaves a
    // header that exists but cannot be read as an image, so the message has to name the other
    // half.
    writeImage(*s.host, s.dir.file("pair.hdr"));
    std::filesystem::remove(s.dir.file("pair.img"));
    const runResult result = runTool("labelMend", c.args, s.dir.path());
    EXPECT_EQ(result.exitCode, 255) << c.what;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), c.lastLine) << c.what << ": " << result.out;
    EXPECT_EQ(result.out.find("ExceptionObject"), std::string::npos) << c.what << ": " << result.out;
    // These errors go to standard output as the last line, unlike the warnings about ignored
    // words, so standard error has to stay empty.
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz"))) << c.what;
  }
}

// The feature image every label shares is read while the host is read and
// checked. Whatever either read does must come out where a run that reads
// one after the other shows it, at one thread and at several: a damaged host
// is the one reported, even when the feature image is damaged too; a bad
// feature image fails at its label, after its "loading" line; a command line
// refused before the first label, or a run in which no label reads the
// image, shows nothing of it.
TEST(CorrectionEndToEnd, FeatureImageReadBesideTheHostFailsInItsOwnTurn)
{
  const struct
  {
    const char * what;
    bool hostDamaged;
    const char * feature; // "damaged", "missing" or "whole"
    std::vector<std::string> options;
    bool modelled;
    int exitCode;
    // The two texts work as a pair: found shows that the right failure was reported, and absent
    // that nothing from the other read, or from a later stage, came out with it.
    std::string found;  // in the output
    std::string absent; // nowhere in the output
  } cases[] = {
    { "both damaged", true, "damaged", {}, true, 255, "image 'host.nii.gz' is damaged", "feature.nii.gz" },
    { "the host damaged", true, "whole", {}, true, 255, "image 'host.nii.gz' is damaged", "feature.nii.gz" },
    { "the feature image damaged",
      false,
      "damaged",
      {},
      true,
      255,
      "loading feature.nii.gz\nExceptionObject caught !",
      "finished.." },
    { "the feature image missing",
      false,
      "missing",
      {},
      true,
      255,
      "loading feature.nii.gz\nimage 'feature.nii.gz' does not exist\n",
      "finished.." },
    { "a refused command line first",
      false,
      "damaged",
      { "-mrf", "ICM[-1,2]" },
      true,
      255,
      "the ICM parameters cannot be negative!..",
      "damaged" },
    { "no label reads it", false, "damaged", {}, false, 0, "finished..", "damaged" },
  };
  for (const auto & c : cases)
  {
    // Each case runs with one thread and with four and expects the same result, so the order of
    // the messages may not depend on which read finishes first.
    for (const char * threads : { "1", "4" })
    {
      const std::string where = std::string(c.what) + ", " + threads + " threads";
      scene s({ 0, 1, 1, 1, 1, 1, 0 });
      if (c.modelled)
      {
        s.model(1, "1 0 0 0 1", stump(1, 1, hostLabelFeature, 1, 0.5));
      }
      // Cutting a file in half leaves its name in place, so the run fails while reading it and not
      // at the check for missing files. The file must have been written whole before this is
      // called.
      const auto damage = [&](const std::string & name)
      {
        const std::string bytes = readBytes(s.dir.file(name));
        writeBytes(s.dir.file(name), bytes.substr(0, bytes.size() / 2));
      };
      if (std::string(c.feature) != "missing")
      {
        writeImage(*s.image({ 10, 20, 30, 40, 50, 60, 70 }), s.dir.file("feature.nii.gz"));
      }
      if (std::string(c.feature) == "damaged")
      {
        damage("feature.nii.gz");
      }
      if (c.hostDamaged)
      {
        // The scene's constructor wrote a whole host, so it is cut only now, before the run
        // starts.
        damage("host.nii.gz");
      }
      // The shared -f and --threads words come first and the case's own options after them, so the
      // negative ICM parameter is met on a command line that already names the feature image.
      std::vector<std::string> options = { "-f", "feature.nii.gz", "--threads", threads };
      options.insert(options.end(), c.options.begin(), c.options.end());
      const runResult result = s.run(options);
      EXPECT_EQ(result.exitCode, c.exitCode) << where << ": " << result.out;
      EXPECT_NE(result.out.find(c.found), std::string::npos) << where << ": " << result.out;
      // When the host is damaged, even the name of the feature image must not appear, which rules
      // out its "loading" line as well as any error about it.
      EXPECT_EQ(result.out.find(c.absent), std::string::npos) << where << ": " << result.out;
      EXPECT_EQ(result.out.rfind("host.nii.gz\n", 0), 0u) << where << ": the host's name comes first";
      // The output exists exactly when the run succeeded. The case without models is the one that
      // does: no label needs the damaged image, so its failed read must not change the exit code.
      EXPECT_EQ(fileExists(s.dir.file("out.nii.gz")), c.exitCode == 0) << where;
    }
  }
}
