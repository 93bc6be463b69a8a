// The gradient-boosted tree trainer: a first tree computed by hand, the bins,
// the plain-rule trainer matched bit for bit, the same model at every thread
// count and in both matrix forms, interactions a stump cannot learn, and the
// refusals.
#include "boost/treeTrainer.h"
#include "boost/treeFile.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "reference/plainTreeTrainer.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;
using mend::treeEnsemble;
using mend::treeSettings;

namespace
{

treeEnsemble
trainQuietly(const std::vector<double> & samples,
             const std::vector<std::int32_t> & labels,
             int nFeatures,
             const treeSettings & settings,
             mend::treeTrace * trace = nullptr)
{
  std::ostringstream out;
  return mend::trainTrees(
    samples.data(), labels.data(), static_cast<std::int32_t>(labels.size()), nFeatures, settings, out, trace);
}

// A sample-major matrix with values on a grid of `levels` steps per feature
// (so many ties), labels from a noisy rule over a few features.
struct fixture
{
  std::vector<double> samples;
  std::vector<std::int32_t> labels;
  int nFeatures = 0;
};

fixture
randomFixture(int nSamples, int nFeatures, int levels, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(0, levels - 1);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  fixture f;
  f.nFeatures = nFeatures;
  f.samples.resize(static_cast<std::size_t>(nSamples) * static_cast<std::size_t>(nFeatures));
  for (int s = 0; s < nSamples; ++s)
  {
    double * row = f.samples.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(nFeatures);
    for (int j = 0; j < nFeatures; ++j)
    {
      row[j] = (step(random) - levels / 2) * 0.37;
    }
    const double rule = row[0] * row[1 % nFeatures] + row[2 % nFeatures] + noise(random);
    f.labels.push_back(rule > 0.0 ? 1 : -1);
  }
  return f;
}

} // namespace

TEST(TreeTrainer, FirstTreeIsTheOneComputedByHand)
{
  // Eight samples at x = 1..8, labels - - - + - + + +. Base score log(4/4) =
  // 0, so every p is 0.5, g is -0.5 (positive) or 0.5, h is 0.25. Splitting
  // after x = k gives the gain GL^2/(HL+l) + GR^2/(HR+l) - G^2/(H+l) with G = 0.
  // With lambda 1, x <= 3 (GL = 1.5, HL = 0.75; GR = -1.5, HR = 1.25) gives
  // 2.25/1.75 + 2.25/2.25, and x <= 5 the same two terms the other way round:
  // the tie goes to the lower threshold. Leaves -(G/(H+l)) * 0.1. A minimum
  // child hessian of 0.8 rules out every side of fewer than four samples,
  // which leaves x <= 4 (GL = 1, HL = 1; GR = -1, HR = 1).
  const std::vector<double> x = { 1, 2, 3, 4, 5, 6, 7, 8 };
  const std::vector<std::int32_t> labels = { -1, -1, -1, 1, -1, 1, 1, 1 };
  struct
  {
    double minChildHessian;
    double lambda;
    double threshold;
    double leftValue;
    double rightValue;
  } cases[] = {
    { 0.0, 1.0, 3.0, -(1.5 / 1.75) * 0.1, -(-1.5 / 2.25) * 0.1 },
    { 0.8, 1.0, 4.0, -(1.0 / 2.0) * 0.1, -(-1.0 / 2.0) * 0.1 },
    { 0.0, 0.0, 3.0, -(1.5 / 0.75) * 0.1, -(-1.5 / 1.25) * 0.1 },
  };
  for (const auto & c : cases)
  {
    treeSettings settings;
    settings.depth = 1;
    settings.iterations = 1;
    settings.minChildHessian = c.minChildHessian;
    settings.lambda = c.lambda;
    const treeEnsemble model = trainQuietly(x, labels, 1, settings);
    EXPECT_EQ(model.baseScore, 0.0);
    ASSERT_EQ(model.trees.size(), 1u);
    const auto & tree = model.trees[0];
    ASSERT_EQ(tree.size(), 3u) << c.minChildHessian;
    EXPECT_EQ(tree[0].feature, 0);
    EXPECT_EQ(tree[0].threshold, c.threshold) << c.minChildHessian;
    EXPECT_EQ(tree[1].value, c.leftValue) << c.minChildHessian;
    EXPECT_EQ(tree[2].value, c.rightValue) << c.minChildHessian;
  }

  // A minimum no child can reach, and a depth of 0: one leaf, -G/(H+l) * rate
  // of all samples, which is 0 here.
  for (const auto & [depth, minChild] : { std::pair<int, double>{ 1, 1.5 }, { 0, 0.0 } })
  {
    treeSettings settings;
    settings.depth = depth;
    settings.iterations = 1;
    settings.minChildHessian = minChild;
    const treeEnsemble model = trainQuietly(x, labels, 1, settings);
    ASSERT_EQ(model.trees[0].size(), 1u);
    EXPECT_EQ(model.trees[0][0].value, 0.0);
  }
}

TEST(TreeTrainer, TiesGoToTheLowestFeatureThenTheLowestThreshold)
{
  // Features 1 and 2 copy each other; feature 0 is useless. Labels split
  // equally well at x <= 2 and x <= 6 (the mirror image), so x <= 2 wins.
  const std::vector<double> row = { 0, 1, 1, 0, 2, 2, 0, 3, 3, 0, 4, 4, 0, 5, 5, 0, 6, 6, 0, 7, 7, 0, 8, 8 };
  const std::vector<std::int32_t> labels = { 1, 1, -1, -1, -1, -1, 1, 1 };
  treeSettings settings;
  settings.depth = 1;
  settings.iterations = 1;
  settings.minChildHessian = 0.0;
  const treeEnsemble model = trainQuietly(row, labels, 3, settings);
  ASSERT_EQ(model.trees[0].size(), 3u);
  EXPECT_EQ(model.trees[0][0].feature, 1);
  EXPECT_EQ(model.trees[0][0].threshold, 2.0);
}

TEST(TreeTrainer, BinsAreTheDistinctValuesOrQuantilesEndingAtRuns)
{
  const std::vector<double> few = { 3, -0.0, 1, 3, 0.0, 2, 1 };
  EXPECT_EQ(mend::treeBinUppers(few.data(), few.size()), (std::vector<double>{ 0, 1, 2, 3 }));

  // 10000 samples: 2000 equal to 0.5, the rest distinct.
  std::vector<double> many;
  for (int i = 0; i < 8000; ++i)
  {
    many.push_back(i * 1e-3 + (i >= 500 ? 1 : 0));
  }
  many.insert(many.begin() + 3000, 2000, 0.5);
  const std::vector<double> uppers = mend::treeBinUppers(many.data(), many.size());
  ASSERT_LE(uppers.size(), mend::maxTreeBins);
  EXPECT_GE(uppers.size(), 200u);
  EXPECT_EQ(uppers.back(), *std::max_element(many.begin(), many.end()));
  EXPECT_TRUE(std::is_sorted(uppers.begin(), uppers.end()));
  EXPECT_TRUE(std::adjacent_find(uppers.begin(), uppers.end()) == uppers.end());
  EXPECT_NE(std::find(uppers.begin(), uppers.end(), 0.5), uppers.end()) << "the run of 0.5 ends a bin";
  // Every bin but the last holds at least ceil(n / 256) samples.
  std::vector<std::size_t> held(uppers.size(), 0);
  for (const double v : many)
  {
    ++held[static_cast<std::size_t>(std::lower_bound(uppers.begin(), uppers.end(), v) - uppers.begin())];
  }
  for (std::size_t b = 0; b + 1 < held.size(); ++b)
  {
    EXPECT_GE(held[b], (many.size() + 255) / 256) << b;
  }
  // All distinct, each bin at least 40 (ceil(10000/256)): never more than 256.
  std::vector<double> distinct(10239);
  for (std::size_t i = 0; i < distinct.size(); ++i)
  {
    distinct[i] = static_cast<double>(i);
  }
  EXPECT_EQ(mend::treeBinUppers(distinct.data(), distinct.size()).size(), mend::maxTreeBins);
}

TEST(TreeTrainer, MatchesThePlainTrainerBitForBit)
{
  struct
  {
    int nSamples, nFeatures, levels, depth, iterations;
    double minChildHessian, lambda;
    int bins;
  } cases[] = {
    { 300, 6, 40, 3, 12, 0.0, 1.0, 256 }, { 300, 6, 40, 4, 12, 1.0, 0.0, 256 }, { 500, 4, 700, 3, 8, 0.5, 5.0, 256 },
    { 500, 4, 700, 3, 8, 0.0, 1.0, 16 },  { 64, 3, 5, 6, 10, 0.0, 0.0, 256 },   { 800, 3, 800, 9, 3, 0.0, 0.0, 256 },
    { 2, 1, 2, 2, 3, 0.0, 1.0, 256 },
  };
  for (const auto & c : cases)
  {
    const fixture f = randomFixture(c.nSamples, c.nFeatures, c.levels, 7);
    if (std::count(f.labels.begin(), f.labels.end(), 1) % c.nSamples == 0)
    {
      continue;
    }
    treeSettings settings;
    settings.depth = c.depth;
    settings.iterations = c.iterations;
    settings.minChildHessian = c.minChildHessian;
    settings.lambda = c.lambda;
    settings.learningRate = 0.3;
    settings.bins = c.bins;
    const treeEnsemble fast = trainQuietly(f.samples, f.labels, f.nFeatures, settings);
    const treeEnsemble plain =
      mendReference::plainTrainTrees(f.samples.data(), f.labels.data(), c.nSamples, c.nFeatures, settings);
    EXPECT_EQ(mend::treeFileText(fast), mend::treeFileText(plain)) << c.nSamples << " x " << c.nFeatures;
    std::size_t inner = 0;
    for (const auto & tree : fast.trees)
    {
      inner += tree.size() / 2;
    }
    EXPECT_GT(inner, 0u) << "the case grows trees";
    if (c.depth == 9)
    {
      EXPECT_GT(fast.trees[0].size(), 2u * 64u + 1u) << "a level of more nodes than one pass sums";
    }
  }
}

TEST(TreeTrainer, SameModelForEveryThreadCountAndBothMatrixForms)
{
  threadCountGuard guard;
  const fixture f = randomFixture(3000, 50, 300, 11);
  treeSettings settings;
  settings.iterations = 15;
  settings.minChildHessian = 0.5;
  mend::setParallelThreadCount(1);
  mend::treeTrace firstTrace;
  const treeEnsemble model = trainQuietly(f.samples, f.labels, f.nFeatures, settings, &firstTrace);
  std::size_t nodes = 0;
  for (const auto & tree : model.trees)
  {
    nodes += tree.size();
  }
  EXPECT_GT(nodes, 15u * 20u) << "deep trees, so that every level splits work";
  const std::string first = mend::treeFileText(model);
  // The case is small enough that a step runs on one thread by default:
  // a share of 1 divides every step among all the threads asked for.
  for (const std::size_t share : { std::size_t{ 1 }, settings.samplesPerStepWorker })
  {
    for (unsigned threads : { 2u, 7u, 15u })
    {
      mend::setParallelThreadCount(threads);
      for (unsigned asked : { 0u, 1u, threads })
      {
        settings.threads = asked;
        settings.samplesPerStepWorker = share;
        EXPECT_EQ(mend::treeFileText(trainQuietly(f.samples, f.labels, f.nFeatures, settings)), first)
          << threads << " threads, " << asked << " asked, share " << share;
      }
    }
  }
  settings.threads = 0;
  settings.samplesPerStepWorker = 1;
  mend::sampleColumns columns;
  columns.nSamples = 3000;
  for (int j = 0; j < f.nFeatures; ++j)
  {
    columns.columns.emplace_back(new double[3000]);
    for (int s = 0; s < 3000; ++s)
    {
      columns.columns.back()[static_cast<std::size_t>(s)] =
        f.samples[static_cast<std::size_t>(s) * 50 + static_cast<std::size_t>(j)];
    }
  }
  std::ostringstream out;
  mend::treeTrace trace;
  const treeEnsemble fromColumns = mend::trainTrees(columns, f.labels.data(), settings, out, &trace);
  EXPECT_EQ(mend::treeFileText(fromColumns), first);
  EXPECT_TRUE(std::none_of(columns.columns.begin(), columns.columns.end(), [](const auto & c) { return bool(c); }))
    << "the columns are freed";
  EXPECT_EQ(trace.logLosses, firstTrace.logLosses);
  ASSERT_EQ(trace.logLosses.size(), 15u);
  EXPECT_LT(trace.logLosses.back(), trace.logLosses.front());

  // The scores training ends with are those of the model read back from its
  // file, so the posteriors in memory equal labelMend's.
  tempDir dir;
  mend::writeTreeFile(dir.file("t"), fromColumns);
  treeEnsemble read;
  ASSERT_TRUE(mend::readTreeFile(dir.file("t"), read));
  for (std::size_t s = 0; s < 3000; ++s)
  {
    const double score = mend::treeScore(read, f.samples.data() + s * 50);
    ASSERT_EQ(std::memcmp(&score, &trace.scores[s], sizeof score), 0) << s;
  }
}

TEST(TreeTrainer, LearnsAnInteractionNoStumpCan)
{
  // XOR of two signs: every single stump is right on about half the samples.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> samples;
  std::vector<std::int32_t> labels;
  for (int s = 0; s < 2000; ++s)
  {
    const double a = value(random);
    const double b = value(random);
    samples.push_back(a);
    samples.push_back(b);
    labels.push_back((a > 0) == (b > 0) ? 1 : -1);
  }
  // The best stump by brute force.
  std::size_t bestStumpRight = 0;
  for (int f = 0; f < 2; ++f)
  {
    for (int cut = 0; cut < 2000; ++cut)
    {
      const double threshold = samples[static_cast<std::size_t>(2 * cut + f)];
      std::size_t right = 0;
      for (std::size_t s = 0; s < 2000; ++s)
      {
        right += (samples[2 * s + static_cast<std::size_t>(f)] <= threshold) == (labels[s] == 1) ? std::size_t{ 1 }
                                                                                                 : std::size_t{ 0 };
      }
      bestStumpRight = std::max({ bestStumpRight, right, 2000 - right });
    }
  }
  treeSettings settings;
  settings.depth = 2;
  settings.iterations = 100;
  mend::treeTrace trace;
  trainQuietly(samples, labels, 2, settings, &trace);
  std::size_t treesRight = 0;
  for (std::size_t s = 0; s < 2000; ++s)
  {
    treesRight += (trace.scores[s] > 0) == (labels[s] == 1) ? std::size_t{ 1 } : std::size_t{ 0 };
  }
  EXPECT_LT(bestStumpRight, 1200u);
  EXPECT_GT(treesRight, 1900u);
}

TEST(TreeTrainer, RefusesWhatItCannotTrainOn)
{
  const std::vector<double> x = { 1, 2, 3, 4 };
  const std::vector<std::int32_t> both = { 1, -1, 1, -1 };
  std::vector<double> bad = x;
  bad[2] = std::numeric_limits<double>::quiet_NaN();
  const auto withDepth = [](int depth)
  {
    treeSettings s;
    s.depth = depth;
    return s;
  };
  treeSettings rate;
  rate.learningRate = 0.0;
  treeSettings hessian;
  hessian.minChildHessian = -1.0;
  treeSettings lambda;
  lambda.lambda = std::numeric_limits<double>::infinity();
  treeSettings count;
  count.iterations = -1;
  treeSettings oneBin;
  oneBin.bins = 1;
  const treeSettings defaults;
  struct refusal
  {
    std::vector<double> samples;
    std::vector<std::int32_t> labels;
    treeSettings settings;
    std::string message;
  };
  const std::vector<refusal> cases = {
    { bad, both, defaults, "sample 2 has the value nan for feature 0: every sample value must be a finite number" },
    { x, { 1, 1, 1, 1 }, defaults, "all training samples are of one class" },
    { x, { -1, 0, -1, 2 }, defaults, "all training samples are of one class" },
    { x, both, withDepth(65), "the tree depth is 65: it must be 0 to 64" },
    { x, both, withDepth(-1), "the tree depth is -1: it must be 0 to 64" },
    { x, both, rate, "the learning rate is 0: it must be a finite number above 0" },
    { x, both, hessian, "the minimum child hessian is -1: it must be a finite number, 0 or more" },
    { x, both, lambda, "lambda is inf: it must be a finite number, 0 or more" },
    { x, both, count, "the tree count is -1: it must be 0 or more" },
    { x, both, oneBin, "the bin count is 1: it must be 2 to 256" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(errorOf([&] { trainQuietly(c.samples, c.labels, 1, c.settings); }), c.message);
  }
  EXPECT_THROW(trainQuietly(x, { 1, 1, 1, 1 }, 1, {}), mend::oneClassError);
  EXPECT_EQ(errorOf(
              [&]
              {
                std::ostringstream out;
                mend::trainTrees(x.data(), both.data(), 0, 1, {}, out);
              }),
            "cannot train on 0 samples of 1 features: both counts must be at least 1");

  // A refusal before binning leaves the columns whole.
  mend::sampleColumns columns;
  columns.nSamples = 4;
  columns.columns.emplace_back(new double[4]{ 1, 2, std::numeric_limits<double>::infinity(), 4 });
  std::ostringstream out;
  EXPECT_THROW(mend::trainTrees(columns, both.data(), {}, out), mend::MendError);
  EXPECT_TRUE(columns.columns[0]);
}
