// The per-label correction end to end: the built labelMend on tiny images with
// hand-written models whose answers are worked out by hand.
#include "runFixtures.h"
#include "testSupport.h"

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
  const double e = std::exp(score);
  return static_cast<float>(e / (1.0 / e + e));
}

const float p1 = posteriorOf(1.0);   // 0.880797
const float pm1 = posteriorOf(-1.0); // 0.119203

// One stump as a weak-learner line: iter alpha error featureID sign threshold errorRatio.
std::string
stump(int iteration, double alpha, int featureID, int sign, double threshold)
{
  std::ostringstream line;
  line << iteration << " " << alpha << " 0.1 " << featureID << " " << sign << " " << threshold << " 0.1\n";
  return line.str();
}

// A run folder: a host written along x (1 x 1 voxels in y and z unless given),
// model files under "models/m", and relative names so that lines stay short.
struct scene
{
  explicit scene(const std::vector<float> & hostValues, std::array<unsigned, 3> size = { 0, 1, 1 })
  {
    if (size[0] == 0)
    {
      size[0] = static_cast<unsigned>(hostValues.size());
    }
    this->size = size;
    std::filesystem::create_directory(dir.file("models"));
    host = createHostImage(size, hostValues);
    writeImage(*host, dir.file("host.nii.gz"));
  }

  void model(int label, const std::string & params, const std::string & learners)
  {
    writeModelFiles(dir.file("models/m"), label, params, learners);
  }

  VolumePointer image(const std::vector<float> & values) const
  {
    auto volume = createHostImage(size, values);
    return volume;
  }

  runResult run(const std::vector<std::string> & options)
  {
    std::vector<std::string> args = { "host.nii.gz", "models/m", "out.nii.gz" };
    args.insert(args.end(), options.begin(), options.end());
    return runTool("labelMend", args, dir.path());
  }

  std::vector<float> output() const { return voxels(*readImage(dir.file("out.nii.gz"))); }
  std::vector<float> posteriors(const std::string & name) const { return voxels(*readImage(dir.file(name))); }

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
// and entry 0 the x offset from the centre of the region.
const int hostLabelFeature = 3;
const int xOffsetFeature = 0;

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
  s.model(1, "1 0 0 0 0", stump(1, 1, hostLabelFeature, -1, 2.5)); // +1 where host <= 2.5
  s.model(2, "1 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 1.5));  // +1 where host > 1.5
  s.model(3, "1 0 0 0 0", stump(1, 2, hostLabelFeature, 1, 2.5));  // +1 where host > 2.5
  const runResult result = s.run({ "-p", "posterior%d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  // x = 2: labels 1 and 2 both reach posteriorOf(1); the lower label keeps it.
  EXPECT_EQ(s.output(), (std::vector<float>{ 1, 1, 1, 2, 3, 3 }));
  EXPECT_EQ(s.posteriors("posterior1.nii.gz"), (std::vector<float>{ p1, p1, p1, 0, 0, 0 }));
  EXPECT_EQ(s.posteriors("posterior2.nii.gz"), (std::vector<float>{ 0, pm1, p1, p1, p1, 0 }));
  const float p2 = posteriorOf(2.0), pm2 = posteriorOf(-2.0);
  EXPECT_EQ(s.posteriors("posterior3.nii.gz"), (std::vector<float>{ 0, 0, 0, pm2, p2, p2 }));
}

TEST(CorrectionEndToEnd, LabelZeroWithAndWithoutItsParamFile)
{
  // Host 0 0 1 1 1. Label 1 (dilateR 0) evaluates x = 2..4 with centre 3 and
  // votes +1 where x - 3 > -0.5: posteriorOf(1) at x = 3, 4 and posteriorOf(-1)
  // at x = 2, which beats only a start of 0.
  const std::string label1 = stump(1, 1, xOffsetFeature, 1, -0.5);
  {
    scene s({ 0, 0, 1, 1, 1 });
    s.model(1, "0 0 0 0 0", label1);
    const runResult result = s.run({});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 1, 1 })) << "start 0.5 without label 0's param file";
  }
  {
    scene s({ 0, 0, 1, 1, 1 });
    s.model(1, "0 0 0 0 0", label1);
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
    const float p0 = posteriorOf(0.5), pm0 = posteriorOf(-0.5);
    EXPECT_EQ(s.posteriors("posterior0.nii.gz"), (std::vector<float>{ 0, p0, pm0, 0, 0 }));
    // x = 2: label 0 took it with posteriorOf(-0.5) > posteriorOf(-1) of label 1.
    EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 1, 1 }));
    EXPECT_EQ(s.posteriors("posterior1.nii.gz"), (std::vector<float>{ 0, 0, pm1, p1, p1 }));
  }
}

TEST(CorrectionEndToEnd, ExclusionValuesKeepTheLabelOut)
{
  scene s({ 1, 1, 1, 1, 1, 1 });
  s.model(1, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NRRD, because ITK's NIfTI reader turns NaN voxels into 0.
  writeImage(*s.image({ 0, 255, -1, nan, 1e-30f, 0 }), s.dir.file("exclude1.nrrd"));
  const runResult result = s.run({ "-x", "1", "exclude1.nrrd", "-p", "posterior%d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(s.output(), (std::vector<float>{ 1, 0, 0, 0, 0, 1 }));
  EXPECT_EQ(s.posteriors("posterior1.nii.gz"), (std::vector<float>{ p1, 0, 0, 0, 0, p1 }));
}

TEST(CorrectionEndToEnd, MaskDecidesTheRegionOfTheLabel)
{
  // Host 0 0 1 1 0 0 0 0; the label-1 mask marks x = 5 only. Grown by 1 the
  // mask covers x = 4..6, the grown foreground x = 1..4: only x = 4 remains,
  // and the host's own label-1 voxels end as 0.
  scene s({ 0, 0, 1, 1, 0, 0, 0, 0 });
  s.model(1, "1 0 0 0 0", stump(1, 1, hostLabelFeature, -1, 5));
  writeImage(*s.image({ 0, 0, 0, 0, 0, 3, 0, 0 }), s.dir.file("mask1.nii.gz"));
  const runResult result = s.run({ "-m", "mask%d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(s.output(), (std::vector<float>{ 0, 0, 0, 0, 1, 0, 0, 0 }));
  EXPECT_NE(result.out.find("\n0\nmask1.nii.gz\nNFeature: 13\npreparing data...\ncenter location: (4,0,0)"),
            std::string::npos)
    << result.out;
  EXPECT_EQ(result.out.find("dilateR: "), std::string::npos);
}

TEST(CorrectionEndToEnd, GivenUpLabelsWriteNoPosteriorMapAndNoTimingLine)
{
  // Labels 0 (dilateR 0: background and foreground do not meet) and 2 (absent
  // from the host) have empty regions; 1 and 3 are decided.
  scene s({ 1, 1, 0, 3, 3 });
  for (int label : { 0, 1, 2, 3 })
  {
    s.model(label, "0 0 0 0 0", stump(1, 1, hostLabelFeature, 1, 0.5));
  }
  const runResult result = s.run({ "-p", "posterior%04d.nii.gz" });
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(s.posteriorFiles(), (std::set<std::string>{ "posterior0001.nii.gz", "posterior0003.nii.gz" }));
  EXPECT_EQ(s.output(), (std::vector<float>{ 1, 1, 0, 3, 3 }));
  const std::string givenUp = "Tlabel  2\nmodels/m-AdaBoostResults-param-Tlabel2\nmodels/m-AdaBoostResults-Tlabel2\n"
                              "#weak learners: 1\n0\nNFeature: 13\npreparing data...\ndilateR: 0\nTlabel  3\n";
  EXPECT_NE(result.out.find(givenUp), std::string::npos) << result.out;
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
    if (label < 5)
    {
      writeImage(*s.image({ 1, 2, 3, 4, 5, 6, 7 }), s.dir.file("feature" + std::to_string(label) + ".nii.gz"));
    }
  }
  const runResult result = s.run({ "-f", "feature%d.nii.gz", "-p", "posterior%04d.nii.gz" });
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.out.find("Tlabel  5\n"), std::string::npos);
  EXPECT_NE(result.out.find("loading feature5.nii.gz\nExceptionObject caught !\n"), std::string::npos) << result.out;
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
    writeImage(*createImage({ 4, 1, 1 }, 1.0f), s.dir.file("small.nii.gz"));
    const runResult result = s.run(item.options);
    EXPECT_EQ(result.exitCode, 255) << item.what;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty()) << item.what;
    const std::string & last = lines.back();
    const std::string expected = item.lastLine;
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
  // Host 5x5x5: label 1 on the block 1..3, label 2 at its centre (2,2,2).
  // Patch radius 1 and one feature image give 225 features; entry 29 is the
  // host label at the voxel and entry 30 the centred feature value there.
  std::vector<float> host(125, 0.0f), feature(125), mask1(125, 0.0f), mask2(125, 0.0f), exclusion1(125, 0.0f);
  auto at = [](int x, int y, int z) { return x + 5 * (y + 5 * z); };
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
      {
        const bool block = x >= 1 && x <= 3 && y >= 1 && y <= 3 && z >= 1 && z <= 3;
        host[at(x, y, z)] = block ? 1.0f : 0.0f;
        feature[at(x, y, z)] = static_cast<float>(x + 10 * y + 100 * z);
      }
  host[at(2, 2, 2)] = 2.0f;
  mask1[at(2, 2, 2)] = 1.0f;
  mask2[at(2, 2, 2)] = 1.0f;
  exclusion1[at(1, 1, 1)] = 1.0f;
  scene s(host, { 5, 5, 5 });
  writeImage(*s.image(feature), s.dir.file("feature.nii.gz"));
  writeImage(*s.image(mask1), s.dir.file("mask1.nii.gz"));
  writeImage(*s.image(mask2), s.dir.file("mask2.nii.gz"));
  writeImage(*s.image(exclusion1), s.dir.file("exclude1.nii.gz"));
  writeImage(*s.image(std::vector<float>(125, 0.0f)), s.dir.file("exclude2.nii.gz"));
  // Label 1: the mask grown by 1 is the block; +1 where the host label > 0.5.
  s.model(1, "1 1 1 1 1", stump(1, 1, 29, 1, 0.5));
  // Label 2: the mask alone; +1 on host label 2, +1 on a centred value > -0.5.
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
  for (int i = 0; i < 125; ++i)
  {
    if (host[i] > 0 && i != at(1, 1, 1))
    {
      corrected[i] = 1.0f;
      posterior1[i] = p1;
    }
  }
  corrected[at(2, 2, 2)] = 2.0f;
  posterior2[at(2, 2, 2)] = posteriorOf(2.5);
  EXPECT_EQ(s.output(), corrected);
  EXPECT_EQ(s.posteriors("posterior0001.nii.gz"), posterior1);
  EXPECT_EQ(s.posteriors("posterior0002.nii.gz"), posterior2);
  EXPECT_EQ(s.posteriorFiles(), (std::set<std::string>{ "posterior0001.nii.gz", "posterior0002.nii.gz" }));
  auto written = readImage(s.dir.file("posterior0001.nii.gz"));
  expectSameGeometry(*written, *s.host);
}
