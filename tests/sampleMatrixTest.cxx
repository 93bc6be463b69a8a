// trainMend's sample matrix built subject by subject with a bounded number of
// subjects in memory, and the memory figures that bound them.
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "phantom/wholeBrain.h"
#include "reference/labelSamples.h"
#include "testSupport.h"
#include "train/manifest.h"
#include "train/memoryNeed.h"
#include "train/sampleBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

using namespace mendTest;

namespace
{

// Whole-brain subjects on a coarse grid (32x16x32 with coarsening 8), one
// feature column; subject `emptySubject` has an empty host and manual image,
// so it gives no samples between subjects that do. Feature images go to
// MetaImage files, which keep NaN voxels, for the subjects in `nanSubjects`.
std::string
writeBrainManifest(const tempDir & dir,
                   int subjects,
                   int emptySubject,
                   const std::vector<int> & nanSubjects = {},
                   unsigned coarsening = 8)
{
  std::string text = "subject\thost\tmanual\tfeature1\n";
  for (int s = 0; s < subjects; ++s)
  {
    mend::phantomSubject brain = mend::makeWholeBrainPhantom(3, s + 1, coarsening);
    if (s == emptySubject)
    {
      brain.host->FillBuffer(0.0f);
      brain.manual->FillBuffer(0.0f);
    }
    if (std::find(nanSubjects.begin(), nanSubjects.end(), s) != nanSubjects.end())
    {
      const auto size = brain.image->GetLargestPossibleRegion().GetSize();
      setVoxel(*brain.image, long(size[0] / 2), long(size[1] / 2), long(size[2] / 2), std::nanf(""));
    }
    const std::string stem = "b" + std::to_string(s);
    writeImage(*brain.host, dir.file(stem + "-host.nii.gz"));
    writeImage(*brain.manual, dir.file(stem + "-manual.nii.gz"));
    writeImage(*brain.image, dir.file(stem + "-t1.mha"));
    text += stem + "\t" + stem + "-host.nii.gz\t" + stem + "-manual.nii.gz\t" + stem + "-t1.mha\n";
  }
  const std::string manifest = dir.file("brain.tsv");
  std::ofstream(manifest) << text;
  return manifest;
}

/// A feature-major matrix and the column pointers buildLabelMatrix writes
/// through, with its values read back in rows.
struct columnMatrix
{
  columnMatrix(std::size_t samples, std::int64_t features, double fill)
    : n(samples)
    , values(samples * static_cast<std::size_t>(features), fill)
  {
    for (std::int64_t f = 0; f < features; ++f)
    {
      columns.push_back(values.data() + static_cast<std::size_t>(f) * n);
    }
  }
  std::vector<double> rows() const
  {
    std::vector<double> result(values.size());
    for (std::size_t f = 0; f < columns.size(); ++f)
    {
      for (std::size_t s = 0; s < n; ++s)
      {
        result[s * columns.size() + f] = columns[f][s];
      }
    }
    return result;
  }
  std::size_t n;
  std::vector<double> values;
  std::vector<double *> columns;
};

mend::trainingSampling
samplingOf(double rate, std::uint64_t seed)
{
  mend::trainingSampling settings;
  settings.sample = patchSettings(1, 1, 1, 1);
  settings.sampleRate = rate;
  settings.seed = seed;
  return settings;
}

bool
sameBits(const std::vector<double> & a, const std::vector<double> & b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

// The matrix handed to the trainer is filled in place by workers taking
// subjects in any order; its bytes must be those of the plain rule, one
// subject after the other, for every thread count and every bound on the
// subjects held at once (1 forces one subject at a time, 6 exceeds the set).
TEST(LabelMatrix, EqualsThePlainRuleForEveryThreadCountAndBound)
{
  threadCountGuard guard;
  tempDir dir;
  const mend::trainingManifest manifest = mend::readManifest(writeBrainManifest(dir, 5, 2));
  const std::vector<int> labels = { 1, 2, 3 };
  const mend::trainingSampling settings = samplingOf(0.5, 5);
  const std::int64_t features = mend::sampleFeatureCount(settings, 1);
  const auto counts = mend::countEverySubject(manifest, labels, settings, 3);
  for (std::size_t li = 0; li < labels.size(); ++li)
  {
    std::vector<double> expected;
    std::vector<std::int32_t> expectedClasses;
    mend::labelSamplesReference(manifest, labels[li], settings, expected, expectedClasses);
    ASSERT_GT(expectedClasses.size(), 100u) << labels[li];
    ASSERT_EQ(counts[li][2].samples, 0) << "the empty subject gives no samples";
    for (unsigned threads : { 1u, 2u, 4u })
    {
      mend::setParallelThreadCount(threads);
      for (std::size_t atOnce : { 1, 2, 3, 6 })
      {
        columnMatrix matrix(expectedClasses.size(), features, -1.0);
        std::vector<std::int32_t> classes(expectedClasses.size(), 0);
        mend::buildLabelMatrix(
          manifest, labels[li], settings, counts[li], features, atOnce, matrix.columns.data(), classes.data());
        EXPECT_TRUE(sameBits(matrix.rows(), expected))
          << "label " << labels[li] << ", " << threads << " threads, " << atOnce << " at once";
        EXPECT_EQ(classes, expectedClasses)
          << "label " << labels[li] << ", " << threads << " threads, " << atOnce << " at once";
      }
    }
  }
}

// With two failing subjects, the first in the manifest is named whatever the
// workers' timing; the counting pass, which reads no feature image, passes.
TEST(LabelMatrix, TheFirstFailingSubjectIsNamed)
{
  threadCountGuard guard;
  tempDir dir;
  const mend::trainingManifest manifest = mend::readManifest(writeBrainManifest(dir, 5, -1, { 1, 3 }));
  const mend::trainingSampling settings = samplingOf(0.3, 1);
  const std::int64_t features = mend::sampleFeatureCount(settings, 1);
  const auto counts = mend::countEverySubject(manifest, { 2 }, settings, 5);
  std::int64_t samples = 0;
  for (const auto & count : counts[0])
  {
    samples += count.samples;
  }
  columnMatrix matrix(static_cast<std::size_t>(samples), features, 0.0);
  std::vector<std::int32_t> classes(static_cast<std::size_t>(samples));
  for (unsigned threads : { 1u, 4u })
  {
    mend::setParallelThreadCount(threads);
    for (std::size_t atOnce : { 1, 2, 5 })
    {
      for (int repeat = 0; repeat < 3; ++repeat)
      {
        std::string message = "(no error)";
        try
        {
          mend::buildLabelMatrix(
            manifest, 2, settings, counts[0], features, atOnce, matrix.columns.data(), classes.data());
        }
        catch (const std::exception & error)
        {
          message = error.what();
        }
        EXPECT_NE(message.find("b1-t1.mha"), std::string::npos) << threads << " threads, " << atOnce << ": " << message;
      }
    }
  }
}

TEST(TrainMemory, SubjectFootprintsCountEveryImageTheyHold)
{
  // 1000 voxels: a float image is 4000 bytes. Counting holds host, manual,
  // the two region masks (a byte a voxel each) and the larger of the
  // dilation's scratch mask (a byte a voxel) and the region's voxel list (8
  // bytes a voxel, grown to a power of two).
  struct footprintCase
  {
    std::int64_t voxels;
    std::int64_t roi;
    bool mask;
    std::size_t features;
    std::uint64_t counting;
    std::uint64_t building;
  };
  const std::vector<footprintCase> cases = {
    { 1000, 0, false, 1, 11000, 15000 },    // empty region: the scratch mask
    { 1000, 50, false, 1, 11000, 15000 },   // small region: still the scratch mask
    { 1000, 100, false, 1, 11024, 15024 },  // a list of 128 * 8 bytes just beats the scratch mask
    { 1000, 1000, false, 1, 18192, 22192 }, // list of 1024 * 8 bytes
    { 1000, 513, true, 3, 22192, 34192 },   // a mask, three feature images, list of 1024 * 8
    { 1000, 512, false, 0, 14096, 14096 },  // no feature image; a list of 512 * 8
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::subjectCountingBytes({ c.voxels, c.roi }, c.mask), c.counting) << c.roi;
    EXPECT_EQ(mend::subjectBuildingBytes({ c.voxels, c.roi }, c.mask, c.features), c.building) << c.roi;
  }
}

TEST(TrainMemory, SubjectsAtOnceFollowThreadsAndFreeMemory)
{
  struct boundCase
  {
    std::vector<std::uint64_t> subjects;
    std::uint64_t held;
    std::uint64_t free;
    unsigned threads;
    std::size_t expected;
  };
  const std::vector<boundCase> cases = {
    { { 10, 10, 10, 10 }, 0, 0, 8, 4 },     // unknown memory: threads and subjects bound
    { { 10, 10, 10, 10 }, 0, 0, 2, 2 },     // fewer threads than subjects
    { { 10, 10, 10, 10 }, 100, 125, 8, 2 }, // 25 bytes beside the matrix: two subjects
    { { 10, 30, 10, 10 }, 100, 135, 8, 1 }, // the largest count first: 30 + 10 > 35, only one fits
    { { 10, 30, 10, 10 }, 100, 150, 8, 3 }, // 30 + 10 + 10 fit in 50
    { { 10, 10 }, 100, 50, 8, 1 },          // not even the matrix fits: still one subject
    { {}, 0, 0, 8, 1 },                     // no subject with samples
    { { 5, 5, 5 }, 0, 1000, 0, 1 },         // a thread count of 0 counts as one
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::subjectsAtOnce(c.subjects, c.held, c.free, c.threads), c.expected)
      << c.subjects.size() << " subjects, held " << c.held << ", free " << c.free << ", " << c.threads << " threads";
  }
  EXPECT_EQ(mend::largestSum({ 3, 9, 1, 7 }, 2), 16u);
  EXPECT_EQ(mend::largestSum({ 3, 9 }, 5), 12u);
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
  // One subject at a time, nothing overlaps by chance: the forecast is close.
  EXPECT_GE(figures[0].measured, 0.9 * figures[0].foreseen);
}
