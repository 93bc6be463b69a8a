// trainMend end to end on tiny generated subjects (samples as labelMend builds
// them): model files, provenance, warnings, refusals, interrupted commits, the
// locks of a prefix and its readers, and the memory peak it foresees and
// measures.
#include "boost/modelFiles.h"
#include "boost/modelRecord.h"
#include "boost/treeFile.h"
#include "phantom/phantoms.h"
#include "testSupport.h"
#include "train/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mendTest;
namespace fs = std::filesystem;

namespace
{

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
          hostLabel = x == 9 + a ? 2.0f : 1.0f;
        }
        else if (inY && x >= 10 + a && x <= 13 + a && y >= 5 && y <= 10)
        {
          label = 2.0f;
          hostLabel = 2.0f;
        }
        if (strayLabel3 && x >= 15 && x <= 16 && y >= 2 && y <= 3 && z >= 2 && z <= 3)
        {
          hostLabel = 3.0f;
        }
        const unsigned hash = static_cast<unsigned>((x * 73856093) ^ (y * 19349663) ^ (z * 83492791) ^
                                                    (static_cast<unsigned>(i) * 2654435761u));
        const float noise = static_cast<float>(hash % 11) - 5.0f;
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
  for (long z = patchRadius; z < sz - patchRadius; ++z)
  {
    for (long y = patchRadius; y < sy - patchRadius; ++y)
    {
      for (long x = patchRadius; x < sx - patchRadius; ++x)
      {
        bool nearLabel = false;
        bool nearForeground = false;
        for (long c = std::max(0L, z - dilateR); c <= std::min(sz - 1, z + dilateR); ++c)
        {
          for (long b = std::max(0L, y - dilateR); b <= std::min(sy - 1, y + dilateR); ++b)
          {
            for (long a = std::max(0L, x - dilateR); a <= std::min(sx - 1, x + dilateR); ++a)
            {
              const float value = voxel(host, a, b, c);
              nearLabel = nearLabel || value == static_cast<float>(label);
              nearForeground = nearForeground || value > 0.0f;
            }
          }
        }
        if (nearLabel && nearForeground)
        {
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
  return nullptr;
}

// "samples", "positive" of one label from the provenance file; -1 when the label is not listed.
std::int64_t
provenanceCount(const nlohmann::json & document, int label, const std::string & field)
{
  const nlohmann::json entry = provenanceLabel(document, label);
  return entry.is_null() ? -1 : entry.at(field).get<std::int64_t>();
}

double
dice(const Volume & reference, const Volume & test, float label)
{
  const auto a = voxels(reference);
  const auto b = voxels(test);
  double both = 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    both += (a[i] == label && b[i] == label) ? 1 : 0;
    sum += (a[i] == label ? 1 : 0) + (b[i] == label ? 1 : 0);
  }
  return sum > 0 ? 2.0 * both / sum : 1.0;
}

} // namespace

TEST(TrainRun, WritesBothModelFilesAndProvenanceWithRateOneTakingEveryRoiVoxel)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 3);
  const std::string prefix = dir.file("model");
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
      roi += bruteForceRoiCount(
        *readImage(stem + "-host.nii.gz"), label, 2, 1, &positives, *readImage(stem + "-manual.nii.gz"));
    }
    EXPECT_EQ(provenanceCount(json, label, "samples"), roi) << label;
    EXPECT_EQ(provenanceCount(json, label, "positive"), positives) << label;
    EXPECT_EQ(provenanceCount(json, label, "negative"), roi - positives) << label;
    // The trainer's header line (in the log) counts the same samples: 225 features for patch 1 and one feature image.
    const std::string log = readTextFile(prefix + "-trainMend.log");
    EXPECT_TRUE(contains(log, std::to_string(roi) + " 225 5 ")) << log;
    EXPECT_TRUE(
      contains(run.out, "label " + std::to_string(label) + ": " + std::to_string(roi) + " samples x 225 features = "))
      << run.out;
    EXPECT_EQ(readTextFile(mend::paramFileName(prefix, label)), "2 1 1 1 1\n");
    EXPECT_EQ(splitLines(readTextFile(mend::weakLearnerFileName(prefix, label))).size(), 5u);
  }
  EXPECT_EQ(json["complete"], true);
  EXPECT_EQ(json["options"]["sampleRate"], 1.0);
  EXPECT_EQ(json["options"]["seed"], 9);
  EXPECT_EQ(json["commandLine"].size(), 13u);
  for (int label : { 1, 2 })
  {
    const nlohmann::json entry = provenanceLabel(json, label);
    EXPECT_EQ(entry["trained"], true);
    EXPECT_TRUE(entry["trainingError"].is_number()) << entry;
    EXPECT_EQ(entry["paramFile"], mend::paramFileName(prefix, label));
  }
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

// The tree learner's files, lines and records: the tree file instead of the
// weak-learner file, the learner and its settings in the provenance and the
// subject record, and the tree file the same at every thread count.
TEST(TrainRun, TreeLearnerWritesTreeFilesTheSameAtEveryThreadCount)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 4);
  const std::vector<std::string> common{ "--learner", "trees",  "--iterations", "12",      "--sample-rate",
                                         "0.6",       "--seed", "77",           "--depth", "3" };
  auto train = [&](const std::string & prefix, const std::string & threads)
  {
    std::vector<std::string> args{ manifest, prefix, "--threads", threads };
    args.insert(args.end(), common.begin(), common.end());
    const runResult run = runTool("trainMend", args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    return run;
  };
  const runResult one = train(dir.file("t1"), "1");
  EXPECT_TRUE(contains(one.out, "learner trees: depth 3, learning rate 0.1, min hessian 10, l2 5\n")) << one.out;
  EXPECT_TRUE(contains(one.out,
                       "label 1: wrote " + mend::treeFileName(dir.file("t1"), 1) + " and " +
                         mend::paramFileName(dir.file("t1"), 1) + ", training log-loss "))
    << one.out;
  EXPECT_TRUE(contains(one.out, ", training log-loss ")) << one.out;
  for (const char * threads : { "2", "7", "15" })
  {
    train(dir.file(std::string("t") + threads), threads);
  }
  for (int label : { 1, 2 })
  {
    const std::string trees = readTextFile(mend::treeFileName(dir.file("t1"), label));
    EXPECT_EQ(trees.rfind("labelMend gradient-boosted trees 1\n", 0), 0u);
    EXPECT_FALSE(fileExists(mend::weakLearnerFileName(dir.file("t1"), label)));
    mend::treeEnsemble model;
    ASSERT_TRUE(mend::readTreeFile(mend::treeFileName(dir.file("t1"), label), model));
    EXPECT_EQ(model.trees.size(), 12u);
    EXPECT_EQ(model.settings.depth, 3);
    for (const char * threads : { "2", "7", "15" })
    {
      const std::string other = dir.file(std::string("t") + threads);
      EXPECT_EQ(readTextFile(mend::treeFileName(other, label)), trees) << label << " at " << threads << " threads";
      EXPECT_EQ(readTextFile(mend::paramFileName(other, label)),
                readTextFile(mend::paramFileName(dir.file("t1"), label)));
    }
  }
  const nlohmann::json json = readProvenance(dir.file("t1"));
  EXPECT_EQ(json["options"]["learner"], "trees");
  EXPECT_EQ(json["options"]["depth"], 3);
  EXPECT_EQ(json["options"]["learningRate"], 0.1);
  EXPECT_EQ(json["options"]["minHessian"], 10.0);
  EXPECT_EQ(json["options"]["l2"], 5.0);
  EXPECT_EQ(json["options"]["iterations"], 12);
  const nlohmann::json entry = provenanceLabel(json, 1);
  EXPECT_EQ(entry["treeFile"], mend::treeFileName(dir.file("t1"), 1));
  EXPECT_TRUE(entry["trainingLogLoss"].is_number()) << entry;
  EXPECT_FALSE(entry.contains("weakLearnerFile") || entry.contains("trainingError")) << entry;
  const nlohmann::json record = nlohmann::json::parse(readTextFile(mend::modelRecordFileName(dir.file("t1"))));
  EXPECT_EQ(record["learner"]["kind"], "trees");
  EXPECT_EQ(record["learner"]["depth"], 3);
  EXPECT_EQ(record["learner"]["iterations"], 12);
  // The stumps' records name no learner.
  const runResult stumps = runTool("trainMend", { manifest, dir.file("s"), "--iterations", "2" });
  ASSERT_EQ(stumps.exitCode, 0) << stumps.err;
  EXPECT_FALSE(readProvenance(dir.file("s"))["options"].contains("learner"));
  EXPECT_FALSE(nlohmann::json::parse(readTextFile(mend::modelRecordFileName(dir.file("s")))).contains("learner"));
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

// labelMend under a prefix whose labels are of both kinds: each label read by
// its own kind; a label with learner files of both kinds refused before any
// work; a tree file without its param file warned about as half a model.
TEST(TrainRun, LabelMendReadsEachLabelsKindAndRefusesALabelWithBoth)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 3);
  const std::string prefix = dir.file("model");
  const runResult trees =
    runTool("trainMend", { manifest, prefix, "--labels", "1", "--learner", "trees", "--iterations", "20" });
  ASSERT_EQ(trees.exitCode, 0) << trees.err;
  const runResult stumps = runTool("trainMend", { manifest, prefix, "--labels", "2", "--iterations", "5" });
  ASSERT_EQ(stumps.exitCode, 0) << stumps.err;
  const std::string host = dir.file("s0-host.nii.gz");
  const std::string feature = dir.file("s0-t1.nii.gz");
  const std::string output = dir.file("out.nii.gz");
  const runResult mixed = runTool("labelMend", { host, prefix, output, "-f", feature, "--sidecar" });
  ASSERT_EQ(mixed.exitCode, 0) << mixed.out << mixed.err;
  EXPECT_EQ(mixed.err, "");
  EXPECT_TRUE(
    contains(mixed.out,
             "Tlabel  1\n" + mend::paramFileName(prefix, 1) + "\n" + mend::treeFileName(prefix, 1) + "\n#trees: 20\n"))
    << mixed.out;
  EXPECT_TRUE(contains(mixed.out,
                       "Tlabel  2\n" + mend::paramFileName(prefix, 2) + "\n" + mend::weakLearnerFileName(prefix, 2) +
                         "\n#weak learners: 5\n"))
    << mixed.out;
  const nlohmann::json sidecar = nlohmann::json::parse(readTextFile(dir.file("out.json")));
  ASSERT_EQ(sidecar["models"].size(), 2u);
  EXPECT_TRUE(sidecar["models"][0].contains("treeFile")) << sidecar["models"][0];
  EXPECT_FALSE(sidecar["models"][0].contains("weakLearnerFile")) << sidecar["models"][0];
  EXPECT_TRUE(sidecar["models"][1].contains("weakLearnerFile")) << sidecar["models"][1];

  // Learner files of both kinds for label 1: refused before any work.
  fs::copy_file(mend::weakLearnerFileName(prefix, 2), mend::weakLearnerFileName(prefix, 1));
  fs::remove(output);
  const runResult both = runTool("labelMend", { host, prefix, output, "-f", feature });
  EXPECT_NE(both.exitCode, 0);
  EXPECT_TRUE(contains(both.out,
                       "label 1 has learner files of two kinds, '" + mend::weakLearnerFileName(prefix, 1) +
                         "' (stumps) and '" + mend::treeFileName(prefix, 1) +
                         "' (trees): remove the one not wanted, or train the label again, which keeps only the new "
                         "kind's\n"))
    << both.out;
  EXPECT_FALSE(contains(both.out, "label #:")) << both.out;
  EXPECT_FALSE(fileExists(output));
  // Training the label again keeps the new kind's learner file only.
  const runResult again = runTool("trainMend", { manifest, prefix, "--labels", "1", "--iterations", "5" });
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(fileExists(mend::treeFileName(prefix, 1)));
  EXPECT_TRUE(fileExists(mend::weakLearnerFileName(prefix, 1)));

  // A tree file without its param file is half a model.
  const runResult retree =
    runTool("trainMend", { manifest, prefix, "--labels", "1", "--learner", "trees", "--iterations", "3" });
  ASSERT_EQ(retree.exitCode, 0) << retree.err;
  EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 1)));
  fs::remove(mend::paramFileName(prefix, 1));
  const runResult half = runTool("labelMend", { host, prefix, output, "-f", feature });
  ASSERT_EQ(half.exitCode, 0) << half.out << half.err;
  EXPECT_EQ(half.err,
            "warning: label 1 is not corrected, its model is half there: '" + mend::paramFileName(prefix, 1) +
              "' is missing (while '" + mend::treeFileName(prefix, 1) + "' is there)\n");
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
    expected += countTakenVoxels(5, 1, static_cast<std::size_t>(i), 0.3, roi);
  }
  EXPECT_EQ(provenanceCount(readProvenance(prefix), 1, "samples"), expected);
}

TEST(TrainRun, ModelFilesDoNotDependOnTheThreadCount)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 4);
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
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "1-4", "--iterations", "3" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const auto warnings = splitLines(run.err);
  ASSERT_EQ(warnings.size(), 2u) << run.err;
  EXPECT_TRUE(contains(warnings[0], "label 3 gets no model files, all "));
  EXPECT_TRUE(contains(warnings[0], "samples are of class -1"));
  EXPECT_TRUE(contains(warnings[0], "labelMend will give its voxels to other labels or 0"));
  EXPECT_FALSE(contains(warnings[0], "earlier run"));
  EXPECT_TRUE(contains(warnings[1], "label 4 gets no model files, no samples"));
  EXPECT_TRUE(contains(warnings[1], "model files of an earlier run remain under the prefix: labelMend would use them"));
  EXPECT_FALSE(fileExists(mend::paramFileName(prefix, 3)));
  EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 3)));
  EXPECT_EQ(readTextFile(mend::paramFileName(prefix, 4)), "3 1 1 1 1\n");
  EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 4)));
  for (int label : { 1, 2 })
  {
    EXPECT_TRUE(fileExists(mend::paramFileName(prefix, label)));
    EXPECT_TRUE(fileExists(mend::weakLearnerFileName(prefix, label)));
  }
  const nlohmann::json json = readProvenance(prefix);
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
  writeTextFile(mend::paramFileName(prefix, 2) + "/keep", "x");
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "1,2", "--iterations", "2" });
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(contains(run.err, "cannot replace the param file")) << run.err;
  const nlohmann::json json = readProvenance(prefix);
  EXPECT_EQ(json["complete"], false);
  EXPECT_EQ(json["options"]["labels"], (std::vector<int>{ 1, 2 }));
  ASSERT_EQ(json["labels"].size(), 1u);
  EXPECT_EQ(json["labels"][0]["label"], 1);
  EXPECT_EQ(json["labels"][0]["trained"], true);
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

// A byte order mark before the header used to read as part of the first
// column's name: "unknown column" for 'host', and a 'subject' column refused.
TEST(TrainRun, ManifestWithAByteOrderMarkTrains)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  writeTextFile(manifest, "\xEF\xBB\xBF" + readTextFile(manifest));
  const std::string prefix = dir.file("model");
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "1", "--iterations", "2" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json json = readProvenance(prefix);
  EXPECT_EQ(json["subjects"][0]["subject"], "s0");
  EXPECT_EQ(json["featureColumns"], (std::vector<std::string>{ "feature1" }));

  const mend::trainingManifest hostFirst = mend::parseManifest("\xEF\xBB\xBFhost\tmanual\nh.nii\tm.nii\n", "m.tsv");
  EXPECT_EQ(hostFirst.subjects.at(0).host, "h.nii");
}

TEST(TrainRun, DefaultLabelsRunUpToTheLargestHostLabel)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2, true);
  const runResult run = runTool("trainMend", { manifest, dir.file("model"), "--iterations", "2" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "labels 1-3")) << run.out;
  EXPECT_EQ(readProvenance(dir.file("model"))["options"]["labels"], (std::vector<int>{ 1, 2, 3 }));
}

// A host whose largest label is above 2^20 would have every label from 1 up
// counted in every subject, each with its lines: refused, naming the host,
// unless the labels are given.
TEST(TrainRun, DefaultLabelsAboveTheWalkedBoundAreRefused)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string host = dir.file("s1-host.nii.gz");
  VolumePointer image = readImage(host);
  setVoxel(*image, 0, 0, 0, 1048577.0f);
  writeImage(*image, host);
  const std::string prefix = dir.file("model");
  const runResult refused = runTool("trainMend", { manifest, prefix, "--iterations", "2" });
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "trainMend: manifest '" + manifest + "' line 3: host '" + host +
              "': its largest label 1048577 is above 1048576, the largest a run walks (a line for every label from 0 "
              "up to it would be 1048578 lines); give the labels to train with --labels\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fileExists(prefix + "-trainMend.json"));
  const runResult listed = runTool("trainMend", { manifest, prefix, "--iterations", "2", "--labels", "1" });
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(fileExists(mend::weakLearnerFileName(prefix, 1)));
}

TEST(TrainRun, BadInputsStopBeforeAnyTraining)
{
  tempDir dir;
  writePhantomManifest(dir, 2);
  writeImage(*createImage({ phantomX, phantomY, phantomZ - 1 }), dir.file("short.nii.gz"));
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
    EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 1)));
  }
  const runResult mismatch =
    runTool("trainMend", { writeManifest(dir, "host\tmanual\ns0-host.nii.gz\tshort.nii.gz\n"), dir.file("model") });
  EXPECT_TRUE(
    contains(mismatch.err, "short.nii.gz' is 20x16x11 but host '" + dir.file("s0-host.nii.gz") + "' is 20x16x12"))
    << mismatch.err;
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
  phantoms.subjects = 6;
  std::ostringstream quiet;
  mend::writePhantoms(phantoms, quiet);
  const std::string prefix = dir.file("model");
  // The settings its margin was measured with (host Dice 0.89-0.92, corrected 0.99-1), for either learner.
  for (const char * learner : { "stumps", "trees" })
  {
    std::vector<std::string> words{ dir.file("manifest-train.tsv"), prefix, "--dilate", "3", "--patch", "1" };
    words.insert(words.end(), { "--sample-rate", "0.5", "--iterations", "60", "--learner", learner });
    const runResult train = runTool("trainMend", words);
    ASSERT_EQ(train.exitCode, 0) << train.out << train.err;
    for (int subject = mend::phantomTrainingCount(6) + 1; subject <= 6; ++subject)
    {
      char name[16];
      std::snprintf(name, sizeof name, "%03d", subject);
      const std::string host = dir.file(std::string("host-") + name + ".nii.gz");
      const std::string corrected = dir.file(std::string("corrected-") + name + ".nii.gz");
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
        EXPECT_GT(correctedDice, hostDice + 0.05)
          << learner << ", " << name << " label " << label << ": host " << hostDice << ", corrected " << correctedDice;
      }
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
      for (long z = 0; z < long(size[2]) && !placed; ++z)
        for (long y = 0; y < long(size[1]) && !placed; ++y)
          for (long x = 1; x + 1 < long(size[0]) && !placed; ++x)
            if (voxel(*host, x - 1, y, z) == 1 && voxel(*host, x, y, z) == 1 && voxel(*host, x + 1, y, z) == 1)
            {
              setVoxel(*host, x, y, z, c.value);
              placed = true;
            }
      ASSERT_TRUE(placed);
      hostName = "s1-bad.mha";
      writeImage(*host, dir.file(hostName));
    }
    else
    {
      auto feature = readImage(dir.file(featureName));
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
  for (const char * dilate : { "2", "1" })
  {
    const runResult run =
      runTool("trainMend", { manifest, prefix, "--labels", "1", "--dilate", dilate, "--iterations", "3" });
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_EQ(readTextFile(mend::paramFileName(prefix, 1)), "1 1 1 1 1\n");
  EXPECT_EQ(splitLines(readTextFile(mend::weakLearnerFileName(prefix, 1))).size(), 3u);
  EXPECT_EQ(readProvenance(prefix)["options"]["dilate"], 1);
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

// An interrupted commit of a label's two files, as a kill at each step leaves
// it: the next trainMend start under the prefix finishes the new model when
// its learners arrived, and otherwise puts the earlier pair back; it never
// pairs files of two runs, and never removes the last complete pair. The same
// for a commit of trees over stumps and of stumps over trees, whose earlier
// learner file is of the other kind: after the recovery the label has one
// kind's learner file only.
TEST(TrainRun, NextStartFinishesOrUndoesAnInterruptedCommit)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  const std::string paramName = mend::paramFileName(prefix, 1);
  const std::string paramBackup = mend::backupParamFileName(prefix, 1);
  const std::string marker = mend::commitMarkerFileName(prefix, 1);
  using kind = mend::learnerKind;
  auto liveName = [&](kind k) { return mend::learnerFileName(prefix, 1, k); };
  auto backupName = [&](kind k)
  { return k == kind::trees ? mend::backupTreeFileName(prefix, 1) : mend::backupLearnerFileName(prefix, 1); };
  // Two finished models of label 1 of each kind: "old" (2 iterations,
  // dilate 2) and "new" (3 iterations, dilate 1).
  std::map<std::pair<kind, bool>, std::string> learnerTexts;
  std::string oldParams, newParams;
  for (const kind k : { kind::stumps, kind::trees })
  {
    for (const bool isNew : { false, true })
    {
      const runResult run = runTool("trainMend",
                                    { manifest,
                                      prefix,
                                      "--labels",
                                      "1",
                                      "--learner",
                                      k == kind::trees ? "trees" : "stumps",
                                      "--iterations",
                                      isNew ? "3" : "2",
                                      "--dilate",
                                      isNew ? "1" : "2" });
      ASSERT_EQ(run.exitCode, 0) << run.err;
      learnerTexts[{ k, isNew }] = readTextFile(liveName(k));
      (isNew ? newParams : oldParams) = readTextFile(paramName);
      EXPECT_FALSE(fileExists(marker)) << "a finished commit leaves no marker";
      EXPECT_FALSE(fileExists(paramBackup) || fileExists(backupName(kind::stumps)) ||
                   fileExists(backupName(kind::trees)))
        << "nor the earlier pair";
      // A commit of one kind over the other leaves the new kind's learner file only.
      EXPECT_FALSE(fileExists(liveName(k == kind::trees ? kind::stumps : kind::trees)));
    }
  }
  for (const kind k : { kind::stumps, kind::trees })
  {
    ASSERT_NE(learnerTexts[std::make_pair(k, false)], learnerTexts[std::make_pair(k, true)]);
  }
  mend::labelModel params;
  params.dilateR = 1;
  params.patchRadiusX = params.patchRadiusY = params.patchRadiusZ = 1;
  params.trainedFeatureImages = 1;

  // Each file: "old", "new" or nullptr (absent).
  const struct
  {
    const char * what;
    const char * learners;
    const char * param;
    const char * learnerBackup;
    const char * paramBackup;
    const char * keptLearners;
    const char * keptParam;
    const char * warning;
  } cases[] = {
    { "killed before anything moved", "old", "old", nullptr, nullptr, "old", "old", "the earlier model files stay" },
    { "killed after the old param file went aside",
      "old",
      nullptr,
      nullptr,
      "old",
      "old",
      "old",
      "the earlier model files stay" },
    { "killed after both went aside", nullptr, nullptr, "old", "old", "old", "old", "the earlier model files stay" },
    { "killed after the new learners arrived",
      "new",
      nullptr,
      "old",
      "old",
      "new",
      "new",
      "left its model half written; finished it" },
    { "killed after the new param file, before the earlier pair went",
      "new",
      "new",
      "old",
      "old",
      "new",
      "new",
      "finished it" },
    { "killed after the earlier pair went, before the marker went",
      "new",
      "new",
      nullptr,
      nullptr,
      "new",
      "new",
      "finished it" },
    // A label whose param file was gone before the commit (or that an older
    // trainMend left so): its learners are all it has, and they stay.
    { "learners without a param file",
      "old",
      nullptr,
      nullptr,
      nullptr,
      "old",
      nullptr,
      "the earlier model files stay" },
    { "killed before anything of label 1 existed",
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      "left no model files" },
  };
  // The kind of the earlier model and of the one the commit was putting in place.
  const std::pair<kind, kind> commits[] = { { kind::stumps, kind::stumps },
                                            { kind::stumps, kind::trees },
                                            { kind::trees, kind::stumps } };
  for (const auto & [oldKind, newKind] : commits)
  {
    const std::string newLearnerCopy = dir.file("new-learners");
    writeTextFile(newLearnerCopy, learnerTexts[std::make_pair(newKind, true)]);
    const std::string markerText = mend::commitMarkerText(newLearnerCopy, params, newKind);
    const std::string commit = std::string(oldKind == kind::trees ? "trees" : "stumps") + " to " +
                               (newKind == kind::trees ? "trees" : "stumps") + ", ";
    // Old learners live under the old kind's names, new ones under the new kind's.
    auto kindOf = [&](const char * which) { return std::string(which) == "new" ? newKind : oldKind; };
    auto learnersOf = [&](const char * which)
    { return learnerTexts[std::make_pair(kindOf(which), std::string(which) == "new")]; };
    auto paramsOf = [&](const char * which) { return std::string(which) == "new" ? newParams : oldParams; };
    for (const auto & c : cases)
    {
      const std::string what = commit + c.what;
      for (const std::string & name : { liveName(kind::stumps),
                                        liveName(kind::trees),
                                        backupName(kind::stumps),
                                        backupName(kind::trees),
                                        paramName,
                                        paramBackup })
      {
        fs::remove(name);
      }
      if (c.learners != nullptr)
      {
        writeTextFile(liveName(kindOf(c.learners)), learnersOf(c.learners));
      }
      if (c.learnerBackup != nullptr)
      {
        writeTextFile(backupName(kindOf(c.learnerBackup)), learnersOf(c.learnerBackup));
      }
      if (c.param != nullptr)
      {
        writeTextFile(paramName, paramsOf(c.param));
      }
      if (c.paramBackup != nullptr)
      {
        writeTextFile(paramBackup, paramsOf(c.paramBackup));
      }
      writeTextFile(marker, markerText);
      // The next start trains another label; label 1 is put right first.
      const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "2", "--iterations", "2" });
      ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
      const auto lines = splitLines(run.err);
      ASSERT_EQ(lines.size(), 1u) << what << ": " << run.err;
      EXPECT_EQ(lines[0].rfind("warning: label 1: an interrupted trainMend ", 0), 0u) << what << ": " << lines[0];
      EXPECT_TRUE(contains(lines[0], c.warning)) << what << ": " << lines[0];
      EXPECT_FALSE(fileExists(marker)) << what;
      EXPECT_FALSE(fileExists(paramBackup) || fileExists(backupName(kind::stumps)) ||
                   fileExists(backupName(kind::trees)))
        << what;
      for (const kind k : { kind::stumps, kind::trees })
      {
        const bool kept = c.keptLearners != nullptr && kindOf(c.keptLearners) == k;
        EXPECT_EQ(fileExists(liveName(k)), kept) << what << ": " << liveName(k);
        if (kept)
        {
          EXPECT_EQ(readTextFile(liveName(k)), learnersOf(c.keptLearners)) << what;
        }
      }
      EXPECT_EQ(fileExists(paramName), c.keptParam != nullptr) << what;
      if (c.keptParam != nullptr)
      {
        // Byte for byte what the finished commit writes.
        EXPECT_EQ(readTextFile(paramName), paramsOf(c.keptParam)) << what;
      }
      EXPECT_TRUE(partFilesIn(dir.path()).empty()) << what;
    }
  }

  // A marker that is not one is refused before any training, naming it.
  writeTextFile(marker, "garbage\n");
  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "2", "--iterations", "2" });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "trainMend: the commit marker '" + marker +
              "' is damaged: delete it and the model files of label 1, then train the label again\n");
  EXPECT_EQ(run.out, "");
}

namespace
{

// A lock the test holds on one of a prefix's lock files, as a running
// trainMend run or commit would; the run lock also names its holder.
class heldLock
{
public:
  heldLock(const std::string & fileName, bool namesHolder)
    : m_Fd(::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
  {
    EXPECT_GE(m_Fd, 0) << fileName;
    EXPECT_EQ(::flock(m_Fd, LOCK_EX), 0) << fileName;
    if (namesHolder)
    {
      const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
      EXPECT_EQ(::write(m_Fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    }
  }
  ~heldLock() { release(); }
  heldLock(const heldLock &) = delete;
  heldLock & operator=(const heldLock &) = delete;
  void release()
  {
    if (m_Fd >= 0)
    {
      ::close(m_Fd);
      m_Fd = -1;
    }
  }

private:
  int m_Fd;
};

// A built program started and not yet waited for. Spawned rather than
// forked: ITK's fork handler stops its thread pool, and two forks at once
// wait for each other there.
class startedTool
{
public:
  startedTool(const std::string & tool, const std::vector<std::string> & args)
    : m_Out(m_Capture.file("stdout"))
    , m_Err(m_Capture.file("stderr"))
  {
    const std::string program = toolPath(tool);
    std::vector<char *> argv{ const_cast<char *>(program.c_str()) };
    for (const std::string & arg : args)
    {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, m_Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0) << program;
    posix_spawn_file_actions_destroy(&actions);
    m_Spawned = m_Pid;
  }
  ~startedTool() { finish(); }
  startedTool(const startedTool &) = delete;
  startedTool & operator=(const startedTool &) = delete;

  /// True when the program has not ended `after` from now.
  bool stillRunningAfter(std::chrono::milliseconds after)
  {
    std::this_thread::sleep_for(after);
    return m_Pid > 0 && waitpid(m_Pid, &m_Status, WNOHANG) == 0;
  }

  long pid() const { return static_cast<long>(m_Spawned); }

  runResult finish()
  {
    if (m_Pid > 0)
    {
      while (waitpid(m_Pid, &m_Status, 0) < 0 && errno == EINTR)
      {
      }
      m_Pid = -1;
      m_Result.exitCode = WIFEXITED(m_Status) ? WEXITSTATUS(m_Status) : -1;
      m_Result.out = readTextFile(m_Out);
      m_Result.err = readTextFile(m_Err);
    }
    return m_Result;
  }

private:
  tempDir m_Capture;
  std::string m_Out;
  std::string m_Err;
  pid_t m_Pid = -1;
  pid_t m_Spawned = -1;
  int m_Status = 0;
  runResult m_Result;
};

// How long a program that waits for a lock is given to show that it does.
constexpr std::chrono::milliseconds waitShown(1500);

// The number of a process that is gone: a child that has ended and been reaped.
long
goneProcess()
{
  startedTool child("trainMend", { "--version" });
  child.finish();
  return child.pid();
}

// The names in a folder, sorted.
std::vector<std::string>
namesIn(const std::string & folder)
{
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(folder))
  {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

// A second run on a prefix waits, saying for whom, until the first is done:
// two runs at once left one run's param file beside the other's learners.
TEST(TrainRun, ARunWaitsWhileAnotherRunHoldsThePrefix)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  heldLock otherRun(mend::runLockFileName(prefix), true);
  startedTool pending("trainMend", { manifest, prefix, "--labels", "1", "--iterations", "2" });
  EXPECT_TRUE(pending.stillRunningAfter(waitShown)) << "it ran while another run held the prefix";
  EXPECT_FALSE(fileExists(mend::weakLearnerFileName(prefix, 1)));
  EXPECT_FALSE(fileExists(prefix + "-trainMend.log"));
  otherRun.release();
  const runResult run = pending.finish();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err,
            "waiting for '" + mend::runLockFileName(prefix) + "' (held by process " +
              std::to_string(static_cast<long>(::getpid())) + "): another trainMend run writes under this prefix\n");
  EXPECT_TRUE(fileExists(mend::weakLearnerFileName(prefix, 1)));
  // The lock files stay for the next run: another process may hold them open.
  EXPECT_TRUE(fileExists(mend::runLockFileName(prefix)));
  EXPECT_TRUE(fileExists(mend::commitLockFileName(prefix)));
}

// Two runs with different settings started together, a few times: each label
// ends with one run's pair, whichever run came last.
TEST(TrainRun, TwoRunsAtOnceLeaveEveryLabelOneRunsPair)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::vector<std::vector<std::string>> settings = { { "--dilate", "1", "--iterations", "3" },
                                                           { "--dilate", "2", "--iterations", "2", "--patch", "0" } };
  auto words = [&](const std::string & prefix, std::size_t run)
  {
    std::vector<std::string> all{ manifest, prefix, "--labels", "1,2" };
    all.insert(all.end(), settings[run].begin(), settings[run].end());
    return all;
  };
  // Each run's pairs, trained alone.
  std::vector<std::map<int, std::pair<std::string, std::string>>> pairs(settings.size());
  for (std::size_t run = 0; run < settings.size(); ++run)
  {
    const std::string alone = dir.file("alone" + std::to_string(run));
    ASSERT_EQ(runTool("trainMend", words(alone, run)).exitCode, 0);
    for (int label : { 1, 2 })
    {
      pairs[run][label] = { readTextFile(mend::paramFileName(alone, label)),
                            readTextFile(mend::weakLearnerFileName(alone, label)) };
    }
  }
  ASSERT_NE(pairs[0][1], pairs[1][1]);
  const std::string prefix = dir.file("model");
  for (int round = 0; round < 5; ++round)
  {
    startedTool first("trainMend", words(prefix, 0));
    startedTool second("trainMend", words(prefix, 1));
    const runResult a = first.finish();
    const runResult b = second.finish();
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_FALSE(contains(a.err + b.err, "interrupted")) << "a live commit taken for an interrupted one";
    for (int label : { 1, 2 })
    {
      const std::pair<std::string, std::string> found{ readTextFile(mend::paramFileName(prefix, label)),
                                                       readTextFile(mend::weakLearnerFileName(prefix, label)) };
      EXPECT_TRUE(found == pairs[0][label] || found == pairs[1][label])
        << "round " << round << ", label " << label << ": param " << found.first;
    }
  }
}

// labelMend reads a label's two files only while no commit moves them: a
// commit the test holds open, with a half-moved pair, is waited for, and the
// pair read is the one the commit completed.
TEST(TrainRun, LabelMendReadsALabelsPairOnlyBetweenCommits)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  const std::string newer = dir.file("newer");
  ASSERT_EQ(runTool("trainMend", { manifest, prefix, "--labels", "1", "--iterations", "2" }).exitCode, 0);
  ASSERT_EQ(runTool("trainMend", { manifest, newer, "--labels", "1", "--iterations", "3", "--patch", "0" }).exitCode,
            0);
  const std::vector<std::string> correction{
    dir.file("s0-host.nii.gz"), prefix, dir.file("out.nii.gz"), "-f", dir.file("s0-t1.nii.gz")
  };
  {
    heldLock commit(mend::commitLockFileName(prefix), false);
    // Midway: the old param file is gone and the new learners are in place.
    fs::remove(mend::paramFileName(prefix, 1));
    fs::copy_file(
      mend::weakLearnerFileName(newer, 1), mend::weakLearnerFileName(prefix, 1), fs::copy_options::overwrite_existing);
    startedTool pending("labelMend", correction);
    EXPECT_TRUE(pending.stillRunningAfter(waitShown)) << "it read the model during a commit";
    fs::copy_file(mend::paramFileName(newer, 1), mend::paramFileName(prefix, 1));
    commit.release();
    const runResult run = pending.finish();
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contains(run.out, "#weak learners: 3\n")) << run.out;
  }
  // The same subject corrected with the newer model itself: the same image.
  std::vector<std::string> byNewer = correction;
  byNewer[1] = newer;
  byNewer[2] = dir.file("out-newer.nii.gz");
  ASSERT_EQ(runTool("labelMend", byNewer).exitCode, 0);
  EXPECT_EQ(readBytes(dir.file("out.nii.gz")), readBytes(dir.file("out-newer.nii.gz")));

  // A model folder without the lock files (one copied, or shared read-only)
  // is read without them, and labelMend leaves none there.
  const std::string copied = dir.file("copied");
  fs::create_directory(copied);
  for (const std::string & name : { mend::paramFileName(prefix, 1), mend::weakLearnerFileName(prefix, 1) })
  {
    fs::copy_file(name, copied + "/" + fs::path(name).filename().string());
  }
  const std::vector<std::string> before = namesIn(copied);
  std::vector<std::string> byCopy = correction;
  byCopy[1] = copied + "/model";
  byCopy[2] = dir.file("out-copied.nii.gz");
  const runResult run = runTool("labelMend", byCopy);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(namesIn(copied), before);
  EXPECT_EQ(readBytes(dir.file("out-copied.nii.gz")), readBytes(dir.file("out.nii.gz")));
}

// A label whose commit a kill cut short is never dropped in silence: labelMend
// corrects it with a pair in place (which is one run's) or says why not.
TEST(TrainRun, LabelMendWarnsAboutALabelWhoseCommitWasCutShort)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  // Label 2 keeps its model throughout: the run is never one without models.
  ASSERT_EQ(runTool("trainMend", { manifest, prefix, "--labels", "1,2", "--iterations", "2" }).exitCode, 0);
  const std::string paramName = mend::paramFileName(prefix, 1);
  const std::string learnerName = mend::weakLearnerFileName(prefix, 1);
  const std::string paramBackup = mend::backupParamFileName(prefix, 1);
  const std::string learnerBackup = mend::backupLearnerFileName(prefix, 1);
  const std::string marker = mend::commitMarkerFileName(prefix, 1);
  const std::string params = readTextFile(paramName);
  const std::string learners = readTextFile(learnerName);
  writeTextFile(marker, mend::commitMarkerText(learnerName, mend::labelModel{}));
  const struct
  {
    const char * what;
    bool param;
    bool learners;
    bool corrected;
    std::string warning;
  } cases[] = {
    { "killed before anything moved",
      true,
      true,
      true,
      "warning: label 1: an interrupted trainMend left the commit marker '" + marker +
        "'; the label is corrected with the model files in place (one run's pair); run trainMend with this prefix "
        "again to finish or undo the commit" },
    { "killed after the param file went aside",
      false,
      true,
      false,
      "warning: label 1 is not corrected, its model is half there: '" + paramName + "' is missing (while '" +
        learnerName +
        "' is there); an interrupted trainMend left it so: run trainMend with this prefix again to finish it" },
    { "killed after both went aside",
      false,
      false,
      false,
      "warning: label 1 is not corrected: an interrupted trainMend moved its model files aside ('" + paramBackup +
        "', '" + learnerBackup + "'); run trainMend with this prefix again to put them back or finish the commit" },
  };
  for (const auto & c : cases)
  {
    fs::remove(paramName);
    fs::remove(learnerName);
    fs::remove(paramBackup);
    fs::remove(learnerBackup);
    writeTextFile(c.param ? paramName : paramBackup, params);
    writeTextFile(c.learners ? learnerName : learnerBackup, learners);
    const runResult run = runTool(
      "labelMend", { dir.file("s0-host.nii.gz"), prefix, dir.file("out.nii.gz"), "-f", dir.file("s0-t1.nii.gz") });
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.out;
    EXPECT_EQ(run.err, c.warning + "\n") << c.what;
    EXPECT_EQ(contains(run.out, "Tlabel1\n#weak learners: 2\n"), c.corrected) << c.what;
  }
  // Nothing of the label anywhere: it had no model, yet the marker says a
  // commit of it was cut short.
  fs::remove(paramBackup);
  fs::remove(learnerBackup);
  const runResult run = runTool("labelMend", { dir.file("s0-host.nii.gz"), prefix, dir.file("out.nii.gz") });
  EXPECT_TRUE(contains(run.err,
                       "warning: label 1 is not corrected: an interrupted trainMend left its model incomplete (commit "
                       "marker '" +
                         marker + "'); run trainMend with this prefix again to finish or undo the commit\n"))
    << run.err;
}

// What a killed run left unfinished goes at the next start under the prefix,
// and is never a model prefix: not even before that start.
TEST(TrainRun, KilledRunsTemporariesGoAtTheNextStartAndAreNoPrefix)
{
  tempDir dir;
  const std::string manifest = writePhantomManifest(dir, 2);
  const std::string prefix = dir.file("model");
  const std::string gone = std::to_string(goneProcess());
  const std::string running = std::to_string(static_cast<long>(::getpid()));
  const std::vector<std::string> removed = { ".part" + gone + "-model-AdaBoostResults-Tlabel1",
                                             ".part" + gone + "-model-AdaBoostResults-param-Tlabel3",
                                             ".part" + gone + "-model-trainMend-commit-Tlabel3",
                                             ".part" + gone + "-model-trainMend.json" };
  const std::vector<std::string> kept = { ".part" + running + "-model-AdaBoostResults-Tlabel1",
                                          ".part" + gone + "-other-AdaBoostResults-Tlabel1" };
  for (const auto * names : { &removed, &kept })
  {
    for (const std::string & name : *names)
    {
      writeTextFile(dir.file(name), "");
    }
  }
  // A mistyped prefix: the folder has no model files yet, only temporaries.
  const runResult typo =
    runTool("labelMend", { dir.file("s0-host.nii.gz"), dir.file("modle"), dir.file("out.nii.gz") });
  ASSERT_EQ(typo.exitCode, 0) << typo.out;
  EXPECT_TRUE(contains(typo.err, "the folder '" + dir.path() + "' holds no model files\n")) << typo.err;

  const runResult run = runTool("trainMend", { manifest, prefix, "--labels", "2", "--iterations", "2" });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string & name : removed)
  {
    EXPECT_FALSE(fileExists(dir.file(name))) << name;
  }
  for (const std::string & name : kept)
  {
    EXPECT_TRUE(fileExists(dir.file(name))) << name;
  }
}

namespace
{

// The figures of trainMend's output: the peak it foresees ("memory: peak
// about X MB ..."), the subjects held at once while building ("built the
// samples of label L, K subjects at a time") and the peak it measured at the
// end ("memory: peak X MB measured").
struct memoryLine
{
  double foreseen = -1.0;
  int atOnce = -1;
  double measured = -1.0;
};

memoryLine
memoryFigures(const std::string & out)
{
  memoryLine figures;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
  {
    double value = 0.0;
    int label = 0;
    int atOnce = 0;
    if (std::sscanf(line.c_str(), "memory: peak about %lf MB", &value) == 1)
    {
      figures.foreseen = value;
    }
    else if (std::sscanf(line.c_str(), "built the samples of label %d, %d subject", &label, &atOnce) == 2)
    {
      figures.atOnce = atOnce;
    }
    else if (std::sscanf(line.c_str(), "memory: peak %lf MB measured", &value) == 1)
    {
      figures.measured = value;
    }
  }
  return figures;
}

} // namespace

// Subjects whose images are large beside their few samples: the peak that
// trainMend foresees grows with the subjects it holds at once, by their
// images, and the measured peak never exceeds it by more than a tenth.
TEST(TrainRun, PrintedPeakCountsTheImagesOfTheSubjectsHeldAtOnce)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the measured peak meaningless";
#endif
  tempDir dir;
  const std::string manifest = writeBrainManifest(dir, 4, -1, {}, 2);
  // One image of this 128x64x128 grid.
  const double imageMb = 128.0 * 64 * 128 * 4 / 1e6;
  std::vector<memoryLine> figures;
  for (const char * threads : { "1", "4" })
  {
    const runResult run = runTool("trainMend",
                                  { manifest,
                                    dir.file(std::string("m") + threads),
                                    "--labels",
                                    "2",
                                    "--sample-rate",
                                    "0.002",
                                    "--iterations",
                                    "2",
                                    "--threads",
                                    threads });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    figures.push_back(memoryFigures(run.out));
    ASSERT_GT(figures.back().foreseen, 0.0) << run.out;
    ASSERT_GT(figures.back().measured, 0.0) << run.out;
    EXPECT_LE(figures.back().measured, 1.1 * figures.back().foreseen) << threads << " threads:\n" << run.out;
  }
  // Counting holds 2.75 images of each subject (host, manual, and the two
  // region masks and the dilation's scratch at a byte a voxel), 4 subjects at
  // once with 4 threads; building holds the feature image too, and takes no
  // more than the counting took: 2 subjects of 3.75 images within 4 of 2.75
  // (3 would take 11.25). One thread peaks with one subject's 3.75 images:
  // 7.25 images apart, less an image for what the process itself holds
  // before counting, which varies a little.
  EXPECT_GE(figures[1].foreseen - figures[0].foreseen, (4 * 2.75 - 3.75 - 1) * imageMb);
  EXPECT_EQ(figures[0].atOnce, 1);
  EXPECT_EQ(figures[1].atOnce, 2);
  // One subject at a time, nothing overlaps by chance: the forecast is close
  // (within 15 %: a compressed image inflated in one pass straight into its
  // buffer holds no second copy, so the peak falls below the forecast by a
  // little more when the allocator has returned freed pages in between).
  EXPECT_GE(figures[0].measured, 0.85 * figures[0].foreseen);
}

// In a memory control group too small for even one subject's segmentations,
// trainMend says so before counting instead of being killed while it counts.
// Needs a control group it may make (as root); skipped otherwise.
TEST(TrainRun, ControlGroupTooSmallForTheSegmentationsIsRefusedBeforeCounting)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory makes any limit meaningless";
#endif
  tempDir dir;
  const std::string manifest = writeBrainManifest(dir, 2, -1, {}, 1);
  // Two 256x128x256 float segmentations are 67 MB; the limit is 60 MB.
  const std::string script =
    "if [ -d /sys/fs/cgroup/memory ]; then"
    "  d=/sys/fs/cgroup/memory$(awk -F: '$2==\"memory\"{print $3}' /proc/self/cgroup); f=memory.limit_in_bytes;"
    " else d=/sys/fs/cgroup$(awk -F: '$1==\"0\"{print $3}' /proc/self/cgroup); f=memory.max; fi;"
    " d=$d/mendTest$$; mkdir \"$d\" 2>/dev/null || exit 77; echo \"$d\" > \"$1\";"
    " echo 60000000 > \"$d/$f\" 2>/dev/null && echo $$ > \"$d/cgroup.procs\" 2>/dev/null || exit 77;"
    " shift; exec \"$@\"";
  const std::string groupFile = dir.file("group");
  const runResult run = runProgram("/bin/sh",
                                   { "-c",
                                     script,
                                     "sh",
                                     groupFile,
                                     toolPath("trainMend"),
                                     manifest,
                                     dir.file("model"),
                                     "--iterations",
                                     "2",
                                     "--threads",
                                     "1" });
  if (fileExists(groupFile))
  {
    const std::string group = splitLines(readTextFile(groupFile)).at(0);
    std::error_code ignored;
    std::filesystem::remove(group, ignored);
  }
  if (run.exitCode == 77)
  {
    GTEST_SKIP() << "no memory control group can be made here";
  }
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::string expected = "trainMend: manifest '" + manifest + "' line 2: counting the samples of host '" +
                               dir.file("b0-host.nii.gz") + "' (256x128x256 voxels) needs at least ";
  EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
  EXPECT_TRUE(contains(run.err, "but this machine has 60.0 MB\n")) << run.err;
  EXPECT_FALSE(contains(run.out, "counting samples...")) << run.out;
}
