// trainMend's sample matrix built subject by subject with a bounded number of
// subjects in memory: the bytes of the plain rule whatever the threads and the
// bound, and the first failing subject named.
#include "common/parallel.h"
#include "reference/labelSamples.h"
#include "testSupport.h"
#include "train/manifest.h"
#include "train/sampleBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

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
      for (std::size_t atOnce : { 1u, 2u, 3u, 6u })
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
    for (std::size_t atOnce : { 1u, 2u, 5u })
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
