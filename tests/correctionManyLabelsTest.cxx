// A run of many labels, by the run's own path and by the plain rule that holds
// every posterior map in full to the end: the written segmentation, the saved
// posterior maps and the printed lines must be the same bytes, with and
// without -p and -mrf, shared or per-label feature and mask images, mixed
// dilation radii, an exclusion image and labels that are given up.
#include "driver/correctionRun.h"
#include "reference/correctionRun.h"
#include "runFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace mendTest;

const std::array<unsigned, 3> sceneSize = { 23, 19, 17 };

// Blobs of labels 1..7 (label 6 occurs nowhere: its region is empty), a
// feature image with a smooth trend and noise, per-label feature and mask
// images, and an exclusion image for label 3.
struct manyLabelScene
{
  manyLabelScene()
  {
    std::mt19937 random(77);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    const std::size_t count = std::size_t(sceneSize[0]) * sceneSize[1] * sceneSize[2];
    std::vector<float> host(count, 0.0f), feature(count), mask(count, 0.0f), exclusion(count, 0.0f);
    const double centers[7][3] = { { 5, 5, 5 },    { 12, 6, 8 }, { 17, 12, 6 }, { 7, 13, 11 },
                                   { 15, 14, 12 }, { 0, 0, 0 },  { 11, 9, 13 } };
    for (std::size_t i = 0; i < count; ++i)
    {
      const double x = static_cast<double>(i % sceneSize[0]), y = static_cast<double>(i / sceneSize[0] % sceneSize[1]),
                   z = static_cast<double>(i / sceneSize[0] / sceneSize[1]);
      for (int label = 1; label <= 7; ++label)
      {
        const double * c = centers[label - 1];
        if (label != 6 && std::hypot(x - c[0], y - c[1], 1.3 * (z - c[2])) < 3.2 + 0.4 * label)
        {
          host[i] = static_cast<float>(label);
        }
      }
      feature[i] = static_cast<float>(40.0 + 3.0 * x - 2.0 * z + 10.0 * host[i]) + noise(random);
      mask[i] = (x > 3 && x < 19 && y > 2 && y < 16 && z > 3) ? 1.0f : 0.0f;
      exclusion[i] = (x < 10 && y < 9) ? 1.0f : 0.0f;
    }
    writeImage(*createHostImage(sceneSize, host), dir.file("host.nii.gz"));
    writeImage(*createHostImage(sceneSize, feature), dir.file("feature.nii.gz"));
    writeImage(*createHostImage(sceneSize, mask), dir.file("mask.nii.gz"));
    writeImage(*createHostImage(sceneSize, exclusion), dir.file("exclude3.nii"));
    for (int label = 0; label <= 7; ++label)
    {
      std::vector<float> own(count), ownMask(count);
      for (std::size_t i = 0; i < count; ++i)
      {
        own[i] = feature[i] * (1.0f + 0.1f * static_cast<float>(label)) - 7.0f * static_cast<float>(label);
        ownMask[i] = host[i] == static_cast<float>(label) || (label == 0 && host[i] == 1.0f) ? 1.0f : 0.0f;
      }
      writeImage(*createHostImage(sceneSize, own), dir.file("own" + std::to_string(label) + ".nii.gz"));
      writeImage(*createHostImage(sceneSize, ownMask), dir.file("mask" + std::to_string(label) + ".nii"));
    }
  }

  // Random stumps over valid feature ids, thresholds near the values the
  // features take, so that posteriors vary and labels compete.
  // `values[k]` is the label value that blob k (0 .. 7) stands for (the
  // host of writeRelabelledHost); empty: blob k is label k.
  void writeModels(const std::string & prefix,
                   int featureImages,
                   bool withLabelZero,
                   bool mixedRadii,
                   const std::vector<int> & values = {}) const
  {
    std::mt19937 random(static_cast<std::mt19937::result_type>(5 + featureImages));
    const int patch = 1;
    const int NFeature = 4 * 27 * (featureImages + 1) + 9;
    for (int blob = withLabelZero ? 0 : 1; blob <= 7; ++blob)
    {
      const int label = values.empty() ? blob : values[static_cast<std::size_t>(blob)];
      const int dilateR = mixedRadii ? (blob % 3 == 0 ? 0 : (blob % 3 == 1 ? 1 : 2)) : 1;
      std::ostringstream params, learners;
      params << dilateR << " " << patch << " " << patch << " " << patch << " " << featureImages << "\n";
      for (int t = 1; t <= 60; ++t)
      {
        const int id = std::uniform_int_distribution<int>(0, NFeature - 1)(random);
        double threshold = std::uniform_real_distribution<double>(-10.0, 10.0)(random);
        if (id >= 3 && id < 3 + 27 * (featureImages + 1) && (id - 3) % (featureImages + 1) == 0)
        {
          threshold = label - 0.5; // a host label entry
        }
        learners << t << " " << std::uniform_real_distribution<double>(0.01, 0.4)(random) << " 0.1 " << id << " "
                 << (t % 2 == 0 ? 1 : -1) << " " << threshold << " 0.1\n";
      }
      writeModelFiles(prefix, label, params.str(), learners.str());
    }
  }

  // The host with blob k written as label values[k].
  std::string writeRelabelledHost(const std::vector<int> & values, const std::string & name) const
  {
    std::vector<float> host = voxels(*readImage(dir.file("host.nii.gz")));
    for (float & voxel : host)
    {
      voxel = static_cast<float>(values[static_cast<std::size_t>(voxel)]);
    }
    writeImage(*createHostImage(sceneSize, host), dir.file(name));
    return dir.file(name);
  }

  tempDir dir;
};

struct manyLabelCase
{
  const char * name;
  std::vector<std::string> options; // "@" stands for the scene folder
  int featureImages;
  bool withLabelZero;
  bool mixedRadii;
  std::vector<std::string> posteriorFiles; // relative to the run folder
};

struct runOutcome
{
  int status = 0;
  std::string out;
  std::string err;
};

runOutcome
runWith(int (*run)(int, const char * const[], std::ostream &, std::ostream &), const std::vector<std::string> & words)
{
  std::vector<const char *> argv;
  for (const std::string & word : words)
  {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  std::ostringstream out, err;
  runOutcome outcome;
  outcome.status = run(static_cast<int>(words.size()), argv.data(), out, err);
  outcome.out =
    std::regex_replace(out.str(), std::regex("is processed in [0-9]+ seconds"), "is processed in S seconds");
  outcome.err = err.str();
  return outcome;
}

TEST(CorrectionManyLabels, RunEqualsPlainRuleWithFullMaps)
{
  const manyLabelScene scene;
  const std::vector<manyLabelCase> cases = {
    { "shared feature, no maps kept", { "-f", "@/feature.nii.gz" }, 1, false, false, {} },
    { "shared and per-label features, -p",
      { "-f", "@/feature.nii.gz", "-f", "@/own%d.nii.gz", "-p", "OUT/posterior%02d.nii" },
      2,
      false,
      false,
      { "posterior01.nii",
        "posterior02.nii",
        "posterior03.nii",
        "posterior04.nii",
        "posterior05.nii",
        "posterior07.nii" } },
    { "-p and -mrf without a label-0 model, mixed radii, exclusion",
      { "-f", "@/feature.nii.gz", "-x", "3", "@/exclude3.nii", "-p", "OUT/p%d.nii.gz", "-mrf", "ICM[0.3,6]" },
      1,
      false,
      true,
      { "p1.nii.gz", "p2.nii.gz", "p3.nii.gz", "p7.nii.gz" } },
    { "label-0 model, -mrf only", { "-f", "@/feature.nii.gz", "-mrf", "ICM[0.2,4]" }, 1, true, false, {} },
    { "shared mask, -p and -mrf",
      { "-f", "@/own%d.nii.gz", "-m", "@/mask.nii.gz", "-p", "OUT/p%d.nii", "-mrf", "ICM[0.5,3]" },
      1,
      false,
      true,
      { "p1.nii", "p6.nii", "p7.nii" } },
    { "per-label masks with label 0, no features",
      { "-m", "@/mask%d.nii", "-p", "OUT/p%d.nii", "-mrf", "ICM[0.1,5]" },
      0,
      true,
      true,
      { "p0.nii", "p1.nii", "p7.nii" } },
  };
  for (const manyLabelCase & c : cases)
  {
    SCOPED_TRACE(c.name);
    tempDir fast, plain, models;
    const std::string prefix = models.file("m");
    scene.writeModels(prefix, c.featureImages, c.withLabelZero, c.mixedRadii);
    auto words = [&](const tempDir & runDir)
    {
      std::vector<std::string> w = { "labelMend", scene.dir.file("host.nii.gz"), prefix, runDir.file("out.nii.gz") };
      for (std::string option : c.options)
      {
        option = std::regex_replace(option, std::regex("@"), scene.dir.path());
        option = std::regex_replace(option, std::regex("OUT"), runDir.path());
        w.push_back(option);
      }
      return w;
    };
    const runOutcome fastRun = runWith(&mend::runCorrection, words(fast));
    const runOutcome plainRun = runWith(&mend::runCorrectionReference, words(plain));
    ASSERT_EQ(fastRun.status, 0) << fastRun.out;
    ASSERT_EQ(plainRun.status, 0) << plainRun.out;
    EXPECT_EQ(splitLines(std::regex_replace(fastRun.out, std::regex(fast.path()), "OUT")),
              splitLines(std::regex_replace(plainRun.out, std::regex(plain.path()), "OUT")));
    EXPECT_EQ(fastRun.err, plainRun.err);
    const std::string written = readTextFile(fast.file("out.nii.gz"));
    EXPECT_EQ(written, readTextFile(plain.file("out.nii.gz")));
    // The comparison only has power when labels take voxels.
    const std::vector<float> labels = voxels(*readImage(fast.file("out.nii.gz")));
    int distinct = 0;
    for (int label = 1; label <= 7; ++label)
    {
      distinct += std::count(labels.begin(), labels.end(), static_cast<float>(label)) > 0;
    }
    EXPECT_GE(distinct, 2);
    for (const std::string & name : c.posteriorFiles)
    {
      ASSERT_TRUE(fileExists(fast.file(name))) << name;
      EXPECT_EQ(readTextFile(fast.file(name)), readTextFile(plain.file(name))) << name;
    }
  }
}

// The run keeps its labels in the narrowest integer that holds the host's
// largest label: labels on both sides of 255 and of 65535 must come out as
// the plain rule's float labels.
TEST(CorrectionManyLabels, WideLabelValuesEqualPlainRule)
{
  const manyLabelScene scene;
  const std::vector<std::vector<int>> labelSets = {
    { 0, 1, 254, 255, 256, 300, 6, 400 },
    { 0, 2, 255, 65535, 65536, 7, 6, 65537 },
  };
  for (const std::vector<int> & values : labelSets)
  {
    SCOPED_TRACE("largest label " + std::to_string(values.back()));
    tempDir fast, plain, models;
    const std::string prefix = models.file("m");
    scene.writeModels(prefix, 1, false, true, values);
    const std::string host = scene.writeRelabelledHost(values, "wide" + std::to_string(values.back()) + ".nii.gz");
    auto words = [&](const tempDir & runDir)
    {
      return std::vector<std::string>{ "labelMend", host,
                                       prefix,      runDir.file("out.nii.gz"),
                                       "-f",        scene.dir.file("feature.nii.gz") };
    };
    const runOutcome fastRun = runWith(&mend::runCorrection, words(fast));
    const runOutcome plainRun = runWith(&mend::runCorrectionReference, words(plain));
    ASSERT_EQ(fastRun.status, 0) << fastRun.out;
    ASSERT_EQ(plainRun.status, 0) << plainRun.out;
    EXPECT_EQ(splitLines(std::regex_replace(fastRun.out, std::regex(fast.path()), "OUT")),
              splitLines(std::regex_replace(plainRun.out, std::regex(plain.path()), "OUT")));
    EXPECT_EQ(fastRun.err, plainRun.err);
    EXPECT_EQ(readTextFile(fast.file("out.nii.gz")), readTextFile(plain.file("out.nii.gz")));
    const std::vector<float> labels = voxels(*readImage(fast.file("out.nii.gz")));
    EXPECT_GT(std::count(labels.begin(), labels.end(), static_cast<float>(values[7])), 0);
    EXPECT_GT(std::count(labels.begin(), labels.end(), static_cast<float>(values[4])), 0);
  }
}

} // namespace
