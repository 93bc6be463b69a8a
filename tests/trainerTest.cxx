// The boosting trainer: transposition, stump search, iterations, the
// weak-learner file and the refusals.
#include "boost/trainer.h"
#include "boost/classify.h"
#include "boost/modelFiles.h"
#include "boost/stumpScan.h"
#include "boost/trainBoosted.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "reference/plainTrainer.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;
using mend::node;
using mend::scanWidth;
using mend::trainingTrace;
using mend::weakLearner;

namespace
{

// The expected result for the in-place mend::transpose, made the simple way into a second array.
// Element (r, c) moves from r * columns + c to c * rows + r: in a 2 by 3 matrix the first value of
// the second row moves from index 3 to index 1. The matrix must hold rows * columns values; with
// none, the result is empty.
std::vector<double>
copyTranspose(const std::vector<double> & matrix, std::size_t rows, std::size_t columns)
{
  std::vector<double> result(matrix.size());
  for (std::size_t r = 0; r < rows; ++r)
  {
    for (std::size_t c = 0; c < columns; ++c)
    {
      result[c * rows + r] = matrix[r * columns + c];
    }
  }
  return result;
}

/// The ways to train: the documented entry point, the fast trainer it runs
/// (throwing its refusals), and the plain rule it must match.
enum class engine
{
  adaBoostTrain,
  fast,
  fastColumns, ///< the fast trainer on the matrix as columns, which it frees as it sorts them
  plain
};

/// One training call on copies of the inputs, with what it printed and wrote.
struct trainingRun
{
  // 0 for a finished run and -1 for a refusal, whichever engine ran. After a refusal the trace
  // stays empty, since it is assigned only from a call that returned.
  int status = 0;
  std::vector<std::string> lines;
  std::string file;
  bool fileCreated = false;
  // The matrix as the call left it. The fastColumns engine gets columns copied out of the matrix,
  // so there this is still the input order.
  std::vector<double> matrixAfter;
  trainingTrace trace;
};

// Runs one engine and brings its outcome into one form, so that tests can compare engines field by
// field. The samples come in by value because training reorders the matrix in place; the caller's
// copy keeps its sample-by-sample order. A MendError becomes status -1 and a last line starting
// with "error: ", while the entry point returns its own status and prints its own text. The width,
// gatherAhead and screening arguments reach the two fast engines only.
trainingRun
train(std::vector<double> samples,
      const std::vector<std::int32_t> & labels,
      int nFeatures,
      int nIterations,
      const std::string & fileName,
      engine how = engine::adaBoostTrain,
      scanWidth width = scanWidth::automatic,
      std::size_t gatherAhead = mend::automaticGatherAhead,
      mend::stumpScreening screening = mend::stumpScreening::automatic)
{
  trainingRun run;
  std::ostringstream out;
  // Kept for the second run below, which needs the samples in their first order after the first
  // run has turned the matrix around.
  const std::vector<double> original = samples;
  const auto nSamples = static_cast<std::int32_t>(labels.size());
  try
  {
    if (how == engine::adaBoostTrain)
    {
      run.status =
        mend::AdaBoostTrain(samples.data(), labels.data(), nSamples, nFeatures, nIterations, fileName.c_str(), out);
    }
    else if (how == engine::fast)
    {
      mend::trainerSettings settings;
      settings.width = width;
      settings.gatherAhead = gatherAhead;
      settings.screening = screening;
      // The fixtures are small: every loop divided among the threads.
      settings.samplesPerChunk = 1;
      run.trace =
        mend::trainBoosted(samples.data(), labels.data(), nSamples, nFeatures, nIterations, fileName, out, settings);
    }
    else if (how == engine::fastColumns)
    {
      mend::trainerSettings settings;
      settings.width = width;
      settings.gatherAhead = gatherAhead;
      settings.screening = screening;
      // The fixtures are small: every loop divided among the threads.
      settings.samplesPerChunk = 1;
      mend::sampleColumns columns;
      columns.nSamples = nSamples;
      for (int f = 0; f < nFeatures; ++f)
      {
        // One array per feature, nSamples long, filled from the sample-by-sample matrix: with 3
        // features, sample 2 of feature 1 is read from index 2 * 3 + 1 = 7.
        columns.columns.emplace_back(new double[labels.size()]);
        for (std::size_t s = 0; s < labels.size(); ++s)
        {
          columns.columns.back()[s] = samples[s * static_cast<std::size_t>(nFeatures) + static_cast<std::size_t>(f)];
        }
      }
      run.trace = mend::trainBoosted(columns, labels.data(), nIterations, fileName, out, settings);
      // Reached only when training returns: a refusal jumps to the catch below and leaves the
      // columns unchecked.
      for (const auto & column : columns.columns)
      {
        EXPECT_FALSE(column) << "a column is still held after training";
      }
    }
    else
    {
      run.trace = mendReference::plainAdaBoostTrain(
        samples.data(), labels.data(), nSamples, nFeatures, nIterations, fileName, out);
    }
  }
  catch (const mend::MendError & error)
  {
    run.status = -1;
    out << "error: " << error.what() << std::endl;
  }
  run.lines = splitLines(out.str());
  // Looked up after success and refusal alike, so a refusal that left a file behind shows. A file
  // that was there before the call counts as well, which lets tests check that its text was kept.
  run.fileCreated = fileExists(fileName);
  if (run.fileCreated)
  {
    run.file = readTextFile(fileName);
  }
  run.matrixAfter = samples;
  // The entry point gives no trace; the fast trainer it runs gives it, on the same input.
  if (how == engine::adaBoostTrain && run.status == 0)
  {
    // This second run writes its own ".trace" file, removed at once, so that the model under test
    // is not overwritten and the folder gets no extra entry. It stands outside the try block: an
    // error here ends the test as an exception and does not turn into status -1.
    std::vector<double> again = original;
    std::ostringstream ignored;
    const std::string traceFile = fileName + ".trace";
    run.trace = mend::trainBoosted(again.data(), labels.data(), nSamples, nFeatures, nIterations, traceFile, ignored);
    std::remove(traceFile.c_str());
  }
  return run;
}

// A line of the weak-learner file as the tests expect it: seven fields, single blanks and a line
// break, the real numbers in the six significant digits of %g. An alpha of 0.5 * ln 3 becomes
// 0.549306.
std::string
record(int t, double alpha, double weightedError, int featureID, int sign, double threshold, double errorRatio)
{
  // Ample room: %g writes at most 13 characters (-1.23457e-300) and %d at most 11, so four of the
  // one, three of the other, six blanks and the line break make 92.
  char text[256];
  std::snprintf(
    text, sizeof(text), "%d %g %g %d %d %g %g\n", t, alpha, weightedError, featureID, sign, threshold, errorRatio);
  return text;
}

/// The "iter" line without its seconds, which depend on the clock.
std::string
withoutSeconds(const std::string & line)
{
  const auto at = line.find("  time(s): ");
  // A line without the time comes back whole, so header and "weighted error" lines can pass
  // through here too.
  return at == std::string::npos ? line : line.substr(0, at);
}

// Compared word for word, and as the whole output: a header line or any other text printed before
// the refusal would fail the tests that use it.
const std::vector<std::string> oneClassLines = {
  "Errors in AdaBoostTrain!",
  "All training samples are from one class!",
  "This error was produced either because the initial segmentation produced by the",
  "host segmentation algorithm does not contain this label or because the initial",
  "are too far away from the manually labeled regions.",
  "For the first case, our current algorithm can not recover errors for this target.",
  "But we still should be able to recover errors for other labeles.",
  "For the second case, use a larger dilation radius should fix this problem.",
};

} // namespace

// The values are all different, so one element in the wrong place shows. The shapes cover single
// rows and columns, squares, sides without a common factor such as 13 by 17, long narrow matrices
// both ways, and a matrix with no rows.
TEST(Transpose, MatchesCopyTransposeOnEveryShape)
{
  const std::vector<std::pair<std::size_t, std::size_t>> shapes = { { 1, 6 }, { 6, 1 }, { 2, 3 },  { 3, 2 },
                                                                    { 7, 5 }, { 1, 1 }, { 4, 4 },  { 13, 17 },
                                                                    { 2, 2 }, { 0, 3 }, { 64, 3 }, { 3, 64 } };
  for (const auto & [rows, columns] : shapes)
  {
    std::vector<double> matrix(rows * columns);
    for (std::size_t i = 0; i < matrix.size(); ++i)
    {
      matrix[i] = 0.5 + static_cast<double>(i);
    }
    const auto expected = copyTranspose(matrix, rows, columns);
    // The function gets the two ends of the array and the row length, so the number of rows
    // follows from them: 6 values in rows of 3 are 2 rows. An empty range with a row length of 3
    // is accepted, unlike the row length of 0 in the next test.
    mend::transpose(matrix.data(), matrix.data() + matrix.size(), static_cast<std::int64_t>(columns));
    EXPECT_EQ(matrix, expected) << rows << "x" << columns;
  }
}

// Seven values leave one over after two rows of three. A row length of 0 is refused even for an
// empty range, where no value would have to move.
TEST(Transpose, RefusesWhatIsNotAMatrix)
{
  std::vector<double> values(7, 1.0);
  EXPECT_THROW(mend::transpose(values.data(), values.data() + 7, 3), mend::MendError);
  EXPECT_THROW(mend::transpose(values.data(), values.data() + 7, 0), mend::MendError);
  EXPECT_THROW(mend::transpose(values.data(), values.data(), 0), mend::MendError);
}

// Both ways to compare are strict and look at the value alone: nodes of equal value but different
// label and weight do not come before one another. A stable sort therefore keeps such nodes in the
// order in which they came, which settles the order in which their weights are added up.
TEST(NodeOrder, ComparesValuesOnly)
{
  const node low{ 1.0, 1, 0.9 };
  const node high{ 2.0, -1, 0.1 };
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_FALSE(low < (node{ 1.0, -1, 0.0 }));
  EXPECT_TRUE(mend::compare(low, high));
  EXPECT_FALSE(mend::compare(high, low));
  EXPECT_FALSE(mend::compare(low, (node{ 1.0, -1, 0.0 })));
}

// The nodes are listed in ascending order of value, as the search reads them, and the weights of
// each case add up to 1, because the accuracy of sign -1 is taken as 1 minus that of sign +1. The
// weights are quarters, halves or 1, exact in binary, so the accuracies can be compared with plain
// equality.
TEST(WeakClassifier, TieAndOrderRules)
{
  struct stumpCase
  {
    const char * what;
    std::vector<double> values;
    std::vector<std::int32_t> labels;
    std::vector<double> weights;
    std::int32_t sign;
    double threshold;
    double accuracy;
  };
  const std::vector<stumpCase> cases = {
    { "separating, positives above", { 1, 2, 3, 4 }, { -1, -1, 1, 1 }, { 0.25, 0.25, 0.25, 0.25 }, 1, 2, 1 },
    { "separating, positives below", { 1, 2, 3, 4 }, { 1, 1, -1, -1 }, { 0.25, 0.25, 0.25, 0.25 }, -1, 2, 1 },
    // Thresholds 1 and 3 both reach 0.75 with sign -1: the earlier one stays.
    { "later equal candidate loses", { 1, 2, 3, 4 }, { 1, -1, 1, -1 }, { 0.25, 0.25, 0.25, 0.25 }, -1, 1, 0.75 },
    // Between the two 2s the stump would be perfect; that threshold is never tried.
    { "equal values never split", { 1, 2, 2, 3 }, { -1, -1, 1, 1 }, { 0.25, 0.25, 0.25, 0.25 }, 1, 1, 0.75 },
    { "equal halves take sign +1", { 5, 5, 5 }, { 1, -1, 1 }, { 0.25, 0.5, 0.25 }, 1, 5 - 0.001, 0.5 },
    { "all equal, positives heavier", { 5, 5, 5 }, { 1, -1, 1 }, { 0.25, 0.25, 0.5 }, 1, 5 - 0.001, 0.75 },
    { "all equal, negatives heavier", { 5, 5, 5 }, { 1, -1, -1 }, { 0.25, 0.25, 0.5 }, -1, 5 - 0.001, 0.75 },
    // A class label other than 1 counts as negative.
    { "label 0 is negative", { 1, 2 }, { 0, 1 }, { 0.5, 0.5 }, 1, 1, 1 },
    { "one node", { 3 }, { -1 }, { 1.0 }, -1, 3 - 0.001, 1 },
  };
  for (const auto & c : cases)
  {
    std::vector<node> nodes;
    for (std::size_t i = 0; i < c.values.size(); ++i)
    {
      nodes.push_back({ c.values[i], c.labels[i], c.weights[i] });
    }
    // Values no case expects, so a field that the search leaves unset shows up as a mismatch.
    weakLearner learner{ -7.0, 7, -7.0 };
    mend::weakClassifier(nodes.data(), static_cast<std::int32_t>(nodes.size()), learner);
    EXPECT_EQ(learner.sign, c.sign) << c.what;
    EXPECT_EQ(learner.threshold, c.threshold) << c.what;
    EXPECT_EQ(learner.accuracy, c.accuracy) << c.what;
  }
}

namespace
{

/// The stump search transcribed with plain branches, the reference for the
/// branch-free one.
weakLearner
plainWeakClassifier(const std::vector<node> & nodes)
{
  // The running sum s is the weight a stump of sign +1 gets right, that is, positives above the
  // threshold and negatives at or below it. With weights that add up to 1, the same threshold with
  // sign -1 gets 1 - s right. The array must not be empty, since the first node is read below.
  const std::size_t n = nodes.size();
  double s = 0.0;
  for (const auto & current : nodes)
  {
    if (current.label == 1)
    {
      s += current.weight;
    }
  }
  // The first candidate lies below every value, so s is then the whole weight of the positives. An
  // even split takes sign +1 through the >= below.
  weakLearner learner{ 0.0, 0, nodes[0].value - 0.001 };
  if (s >= 1 - s)
  {
    learner.sign = 1;
    learner.accuracy = s;
  }
  else
  {
    learner.sign = -1;
    learner.accuracy = 1 - s;
  }
  // Step i moves node i to the low side of the threshold: a positive is now wrong for sign +1 and
  // its weight leaves s, a negative is now right and its weight comes in. For labels 1, -1, 1, -1
  // with weights of 0.25, s goes 0.5, 0.25, 0.5, 0.25, 0.5.
  for (std::size_t i = 0; i < n; ++i)
  {
    if (nodes[i].label == 1)
    {
      s -= nodes[i].weight;
    }
    else
    {
      s += nodes[i].weight;
    }
    // No threshold can part equal values, so candidates are judged only at the last node of a run.
    // The skip must come after the update of s, or the weights of the earlier nodes of the run
    // would be lost.
    if (i + 1 < n && nodes[i + 1].value == nodes[i].value)
    {
      continue;
    }
    // Strictly greater, so of equal candidates the one with the lowest threshold stays. The best
    // accuracy starts at a half or more and does not fall, so at most one of the two signs can win
    // at a given threshold.
    if (s > learner.accuracy)
    {
      learner = { s, 1, nodes[i].value };
    }
    if (1 - s > learner.accuracy)
    {
      learner = { 1 - s, -1, nodes[i].value };
    }
  }
  return learner;
}

} // namespace

// Up to 300 nodes share 13 values, so most arrays are full of ties. The seed is fixed and the
// message gives the trial, so a failing array can be made again.
TEST(WeakClassifier, MatchesPlainBranchesBitForBit)
{
  std::mt19937 random(99);
  std::uniform_int_distribution<int> grid(0, 12);
  std::uniform_int_distribution<int> sizes(1, 300);
  std::uniform_real_distribution<double> raw(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial)
  {
    std::vector<node> nodes(static_cast<std::size_t>(sizes(random)));
    double total = 0;
    for (auto & current : nodes)
    {
      // About a third of the labels each are 1, -1 and 0; the last two must both count as
      // negative. The calls inside the braces run from left to right, which keeps the sequence of
      // random numbers fixed.
      current = { grid(random) * 0.5, random() % 3 == 0 ? 1 : (random() % 2 == 0 ? -1 : 0), raw(random) };
      total += current.weight;
    }
    for (auto & current : nodes)
    {
      // Scaled to a total of 1, up to rounding, because both searches use 1 - s as the accuracy of
      // sign -1.
      current.weight /= total;
    }
    // Both searches read this one sorted array, so the weights inside a run of ties are added in
    // the same order. Another order could change the last bits of the sums, which the comparison
    // below would report.
    std::stable_sort(nodes.begin(), nodes.end(), mend::compare);
    weakLearner learner{};
    mend::weakClassifier(nodes.data(), static_cast<std::int32_t>(nodes.size()), learner);
    const weakLearner expected = plainWeakClassifier(nodes);
    // Bytes are compared, so that even 0.0 and -0.0 would differ, and field by field, because
    // padding between the fields of a struct has no defined content.
    ASSERT_EQ(std::memcmp(&learner.accuracy, &expected.accuracy, sizeof(double)), 0) << trial;
    ASSERT_EQ(learner.sign, expected.sign) << trial;
    ASSERT_EQ(std::memcmp(&learner.threshold, &expected.threshold, sizeof(double)), 0) << trial;
  }
}

// The count has to be checked before the first node is read, since the pointer is null here.
TEST(WeakClassifier, RefusesEmptyNodeArray)
{
  weakLearner learner{};
  EXPECT_THROW(mend::weakClassifier(nullptr, 0, learner), mend::MendError);
}

// The smallest run that can be worked out by hand. With weights of 0.25, s starts at 0.5 and
// reaches 0.75 once the first negative is at or below the threshold, so the stump is "above 1"
// with sign 1; threshold 3 reaches 0.75 as well, but later. The weighted error is 0.25, and alpha
// is half of ln(0.75 / 0.25) = 0.549306.
TEST(AdaBoostTrain, OneFeatureFourSamplesIteration)
{
  tempDir dir;
  const std::string fileName = dir.file("model-AdaBoostResults-Tlabel1");
  const auto run = train({ 1, 2, 3, 4 }, { -1, 1, -1, 1 }, 1, 1, fileName);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "4 1 1 " + fileName);
  EXPECT_EQ(run.lines[1], "weighted error: 0.25:0.25");
  EXPECT_EQ(withoutSeconds(run.lines[2]),
            "iter1  trainingError:1  errorRatio:0.25  error(randomGuess):0.5  "
            "featureID:0  alpha:0.549306  sign:1  threshold:1");
  // The seconds themselves depend on the clock, so only the field's name and some digit in it are
  // checked.
  const std::string seconds = run.lines[2].substr(withoutSeconds(run.lines[2]).size());
  EXPECT_EQ(seconds.rfind("  time(s): ", 0), 0u) << run.lines[2];
  EXPECT_NE(seconds.find_first_of("0123456789"), std::string::npos) << run.lines[2];

  const double alpha = 0.5 * std::log(3.0);
  // Checked twice: against a record built from the computed alpha, and against the literal text,
  // which also pins down the record() helper that the first check relies on.
  EXPECT_EQ(run.file, record(1, alpha, 0.25, 0, 1, 1, 0.25));
  EXPECT_EQ(run.file, "1 0.549306 0.25 0 1 1 0.25\n");

  // The third sample is the one the stump gets wrong.
  const std::vector<double> weights = { 1.0 / 6, 1.0 / 6, 0.5, 1.0 / 6 };
  // A score is alpha times the vote. Only the first sample, whose value is not above the
  // threshold, votes -1; the third votes +1 against its label. Its weight is multiplied by the
  // square root of 3 and the other three are divided by it, which after scaling to a total of 1
  // gives 1/2 and three times 1/6.
  const std::vector<double> scores = { alpha * -1, alpha, alpha, alpha };
  ASSERT_EQ(run.trace.weights.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
  {
    EXPECT_NEAR(run.trace.weights[i], weights[i], 1e-15) << i;
    EXPECT_EQ(run.trace.scores[i], scores[i]) << i;
  }
}

TEST(AdaBoostTrain, RecordsMatchProgressLinesAndCountFromOne)
{
  tempDir dir;
  const std::string fileName = dir.file("w");
  // Three features, classes that no single stump separates.
  const std::vector<double> samples = { 1, 8, 0.5, 2, 7, 0.25, 3, 6, 0.125, 4, 5, 1, 5, 4, 3, 6, 3, 2 };
  const std::vector<std::int32_t> labels = { -1, 1, -1, 1, 1, -1 };
  const int iterations = 6;
  const auto run = train(samples, labels, 3, iterations, fileName);
  ASSERT_EQ(run.status, 0);
  const auto records = splitLines(run.file);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(iterations));
  ASSERT_EQ(run.lines.size(), 1u + 2u * iterations);
  for (int t = 1; t <= iterations; ++t)
  {
    int iter = 0;
    int featureID = 0;
    int sign = 0;
    double alpha = 0;
    double weightedError = 0;
    double threshold = 0;
    double errorRatio = 0;
    char end = 0;
    const auto & line = records[static_cast<std::size_t>(t - 1)];
    // Seven fields and no more: a character after the last number would be read by the final %c
    // and make the count 8.
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "%d %lf %lf %d %d %lf %lf%c",
                          &iter,
                          &alpha,
                          &weightedError,
                          &featureID,
                          &sign,
                          &threshold,
                          &errorRatio,
                          &end),
              7)
      << line;
    EXPECT_EQ(iter, t);
    // Single blanks between the seven fields.
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 6) << line;
    EXPECT_EQ(line.find("  "), std::string::npos) << line;
    // The progress line prints the same values with the stream's six digits.
    std::ostringstream expected;
    // The training error is rebuilt from the six-digit ratio in the file. That is close enough at
    // six printed digits: with 6 samples, 0.333333 * 6 = 1.999998, which prints as 2.
    expected << "iter" << t << "  trainingError:" << errorRatio * static_cast<double>(labels.size())
             << "  errorRatio:" << errorRatio << "  error(randomGuess):" << 0.5 << "  featureID:" << featureID
             << "  alpha:" << alpha << "  sign:" << sign << "  threshold:" << threshold;
    EXPECT_EQ(withoutSeconds(run.lines[2 * static_cast<std::size_t>(t)]), expected.str());
    EXPECT_EQ(run.lines[2 * static_cast<std::size_t>(t) - 1].rfind("weighted error: ", 0), 0u);
  }
  EXPECT_EQ(run.file.back(), '\n');
}

// Feature 0 holds a single value, so it gets no further than 0.5. Features 1 and 2 both reach
// 0.75, at thresholds 1 and 10, and the expected record names feature 1 with threshold 1. The
// three engines have to break the tie alike.
TEST(AdaBoostTrain, TiedFeaturesGoToTheLowerIndex)
{
  tempDir dir;
  // Feature 0 is useless; features 1 and 2 order the samples alike and reach
  // the same accuracy with different thresholds.
  const std::vector<double> samples = { 7, 1, 10, 7, 2, 20, 7, 3, 30, 7, 4, 40 };
  const std::vector<std::int32_t> labels = { -1, 1, -1, 1 };
  for (engine how : { engine::plain, engine::fast, engine::adaBoostTrain })
  {
    const auto run = train(samples, labels, 3, 1, dir.file("w"), how);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.file, "1 0.549306 0.25 1 1 1 0.25\n");
  }
}

TEST(AdaBoostTrain, ThresholdBelowAValueThatSwallowsTheStep)
{
  // value - 0.001 is the value itself at this magnitude: the stump below every
  // value has the smallest value as its threshold, so with sign +1 every
  // sample votes -1 (none is above it) and with sign -1 every sample votes +1.
  // Its recomputed weighted error is then not 1 - accuracy.
  tempDir dir;
  struct stepCase
  {
    double value;
    std::vector<std::int32_t> labels;
    const char * record;
  };
  // In the first case the positives weigh 0.75, so the search picks sign +1 with accuracy 0.75 and
  // alpha is 0.549306. Then all samples vote -1, the three positives are wrong, and the recomputed
  // error is 0.75, not 0.25. The second case is its mirror image, with sign -1 and three negatives
  // voted +1.
  for (const stepCase & c : { stepCase{ 1e20, { 1, 1, 1, -1 }, "1 0.549306 0.75 0 1 1e+20 0.75\n" },
                              stepCase{ -1e20, { -1, -1, -1, 1 }, "1 0.549306 0.75 0 -1 -1e+20 0.75\n" } })
  {
    const std::vector<double> samples(4, c.value);
    const auto plain = train(samples, c.labels, 1, 3, dir.file("plain"), engine::plain);
    ASSERT_EQ(plain.status, 0) << c.value;
    // Only the first record is given as text; the later iterations are held to whatever the plain
    // trainer writes.
    EXPECT_EQ(splitLines(plain.file).at(0) + "\n", c.record) << c.value;
    for (engine how : { engine::fast, engine::fastColumns, engine::adaBoostTrain })
    {
      const auto run = train(samples, c.labels, 1, 3, dir.file("w"), how);
      ASSERT_EQ(run.status, 0) << c.value;
      EXPECT_EQ(run.file, plain.file) << c.value << ", engine " << static_cast<int>(how);
      EXPECT_EQ(std::memcmp(run.trace.weights.data(), plain.trace.weights.data(), 4 * sizeof(double)), 0) << c.value;
    }
  }
}

// Training turns the caller's matrix from sample by sample into feature by feature and leaves it
// so: 1, 10, 100, 2, 20, ... becomes 1, 2, 3, 4, 5, 10, 20, ... This holds even for a run of 0
// iterations, so a caller cannot read the array by samples afterwards.
TEST(AdaBoostTrain, LeavesMatrixFeatureMajor)
{
  tempDir dir;
  const std::vector<double> samples = { 1, 10, 100, 2, 20, 200, 3, 30, 300, 4, 40, 400, 5, 50, 500 };
  const std::vector<std::int32_t> labels = { 1, -1, 1, -1, -1 };
  for (int iterations : { 0, 2 })
  {
    const auto run = train(samples, labels, 3, iterations, dir.file("w"));
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.matrixAfter, copyTranspose(samples, 5, 3));
  }
}

// A count of 0 or below is a finished run, not a refusal: status 0, the header with the number as
// given, and an existing file replaced by an empty one.
TEST(AdaBoostTrain, NoIterationsGiveAnEmptyFile)
{
  tempDir dir;
  for (int iterations : { 0, -3 })
  {
    const std::string fileName = dir.file("w" + std::to_string(-iterations));
    writeTextFile(fileName, "old contents\n");
    const auto run = train({ 1, 2 }, { 1, -1 }, 1, iterations, fileName);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{ "2 1 " + std::to_string(iterations) + " " + fileName });
    EXPECT_TRUE(run.fileCreated);
    EXPECT_EQ(run.file, "");
  }
}

// Only the label 1 is positive, so 0, -1 and 2 together are one class as well. The refusal must
// come before the file is opened for writing: a new name stays free and an existing file keeps its
// text.
TEST(AdaBoostTrain, OneClassIsRefusedWithoutTouchingTheFile)
{
  tempDir dir;
  const std::string existing = dir.file("existing");
  writeTextFile(existing, "keep me\n");
  for (const std::vector<std::int32_t> & labels : { std::vector<std::int32_t>{ 1, 1, 1 },
                                                    std::vector<std::int32_t>{ -1, -1, -1 },
                                                    std::vector<std::int32_t>{ 0, -1, 2 } })
  {
    const auto fresh = train({ 1, 2, 3 }, labels, 1, 5, dir.file("fresh"));
    EXPECT_EQ(fresh.status, -1);
    EXPECT_EQ(fresh.lines, oneClassLines);
    EXPECT_FALSE(fresh.fileCreated);

    const auto kept = train({ 1, 2, 3 }, labels, 1, 5, existing);
    EXPECT_EQ(kept.status, -1);
    EXPECT_EQ(kept.lines, oneClassLines);
    EXPECT_EQ(kept.file, "keep me\n");
  }
}

// Threshold 2 separates the classes, so the accuracy is 1 and alpha would be half of ln(1 / 0),
// which is infinite. The margin keeps the accuracy away from 1; the expected 11.5129 is half of
// ln(1e10), as a margin of 1e-10 gives.
TEST(AdaBoostTrain, PerfectSeparationKeepsFiniteValues)
{
  tempDir dir;
  const std::string fileName = dir.file("w");
  const int iterations = 5;
  const auto run = train({ 1, 2, 3, 4 }, { -1, -1, 1, 1 }, 1, iterations, fileName);
  ASSERT_EQ(run.status, 0);
  const auto records = splitLines(run.file);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(iterations));
  const double eps = mend::accuracyMargin;
  const double alpha = 0.5 * std::log((1 - eps) / eps);
  char alphaText[32];
  std::snprintf(alphaText, sizeof(alphaText), "%g", alpha);
  EXPECT_STREQ(alphaText, "11.5129");
  for (int t = 1; t <= iterations; ++t)
  {
    const auto & line = records[static_cast<std::size_t>(t - 1)];
    std::istringstream fields(line);
    std::vector<double> values;
    std::string text;
    // Read as words and converted with strtod, which understands "nan" and "inf". Reading doubles
    // from the stream would stop at such a word and hide what was written.
    while (fields >> text)
    {
      values.push_back(std::strtod(text.c_str(), nullptr));
      EXPECT_TRUE(std::isfinite(values.back())) << line;
      if (values.size() == 2)
      {
        EXPECT_EQ(text, alphaText) << line;
      }
    }
    ASSERT_EQ(values.size(), 7u) << line;
    EXPECT_EQ(values[0], t);
    EXPECT_NEAR(values[2], 0.0, 1e-12) << "weighted error";
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(values[4], 1);
    EXPECT_EQ(values[5], 2);
    EXPECT_EQ(values[6], 0) << "error ratio";
    EXPECT_EQ(run.lines[2 * static_cast<std::size_t>(t) - 1].rfind("weighted error: ", 0), 0u);
    EXPECT_EQ(run.lines[2 * static_cast<std::size_t>(t)].find("nan"), std::string::npos)
      << run.lines[2 * static_cast<std::size_t>(t)];
    EXPECT_EQ(run.lines[2 * static_cast<std::size_t>(t)].find("inf"), std::string::npos)
      << run.lines[2 * static_cast<std::size_t>(t)];
  }
  double sum = 0;
  for (std::size_t i = 0; i < 4; ++i)
  {
    // The samples are all voted right in each round, so their weights shrink alike; scaling back
    // to a total of 1 must keep them positive and finite over the five rounds.
    EXPECT_TRUE(std::isfinite(run.trace.weights[i]));
    EXPECT_GT(run.trace.weights[i], 0.0);
    EXPECT_TRUE(std::isfinite(run.trace.scores[i]));
    sum += run.trace.weights[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(AdaBoostTrain, NonFiniteSampleIsRefusedBeforeAnyFile)
{
  tempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct badCase
  {
    double value;
    const char * text;
  };
  for (const badCase & bad : { badCase{ nan, "nan" }, badCase{ inf, "inf" }, badCase{ -inf, "-inf" } })
  {
    // Three samples of two features; the last value is bad.
    std::vector<double> samples = { 1, 2, 3, 4, 5, bad.value };
    // Index 5 of a matrix with 2 features is sample 5 / 2 = 2, feature 5 % 2 = 1, both counted
    // from 0 in the message.
    const auto run = train(samples, { 1, -1, 1 }, 2, 3, dir.file("w"));
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.lines,
              std::vector<std::string>{ std::string("AdaBoostTrain: sample 2 has the value ") + bad.text +
                                        " for feature 1: every sample value must be a finite number" });
    EXPECT_FALSE(run.fileCreated);
  }
  // The lowest sample is named, even when a lower feature is bad in a later
  // sample, whichever order the trainer reads the matrix in.
  for (engine how : { engine::adaBoostTrain, engine::fastColumns })
  {
    // The rows are (1, 2), (3, nan), (nan, 6) and (7, inf). Going through feature 0 first would
    // meet sample 2 before sample 1, so a trainer that reads columns must still look for the
    // lowest sample. The text is searched, not compared whole, because the two engines put
    // different words in front of it.
    const auto run = train({ 1, 2, 3, nan, nan, 6, 7, inf }, { 1, -1, 1, -1 }, 2, 3, dir.file("w"), how);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(run.lines.back().find("sample 1 has the value nan for feature 1:"), std::string::npos)
      << run.lines.back();
    EXPECT_FALSE(fileExists(dir.file("w")));
  }
}

TEST(AdaBoostTrain, BadSizesAreRefused)
{
  tempDir dir;
  std::vector<double> samples(4, 1.0);
  const std::vector<std::int32_t> labels = { 1, -1, 1, -1 };
  struct sizeCase
  {
    std::int32_t nSamples;
    std::int32_t nFeatures;
  };
  for (const sizeCase & c : { sizeCase{ 0, 1 }, sizeCase{ 4, 0 }, sizeCase{ -2, 2 }, sizeCase{ 2, -1 } })
  {
    std::ostringstream out;
    const std::string fileName = dir.file("w");
    // Called directly, because train() takes the number of samples from the labels and could not
    // pass a wrong one. Each case has one count below 1, and the refusal must come before the
    // matrix is read or the file is made.
    EXPECT_EQ(mend::AdaBoostTrain(samples.data(), labels.data(), c.nSamples, c.nFeatures, 3, fileName.c_str(), out),
              -1);
    EXPECT_EQ(splitLines(out.str()),
              std::vector<std::string>{ "AdaBoostTrain: cannot train on " + std::to_string(c.nSamples) +
                                        " samples of " + std::to_string(c.nFeatures) +
                                        " features: both counts must be at least 1" });
    EXPECT_FALSE(fileExists(fileName));
  }
}

// The message is the only line, without the header, so the file is tried before the run announces
// itself.
TEST(AdaBoostTrain, UncreatableFileIsRefusedBeforeTraining)
{
  tempDir dir;
  const std::string fileName = dir.file("missing/w");
  const auto run = train({ 1, 2, 3, 4 }, { -1, 1, -1, 1 }, 1, 3, fileName);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.lines,
            std::vector<std::string>{ "AdaBoostTrain: cannot create the weak-learner file '" + fileName + "'" });
  EXPECT_FALSE(run.fileCreated);
}

TEST(AdaBoostTrain, FailedWriteIsReported)
{
  // /dev/full opens but refuses every write; it must not be removed either.
  if (!fileExists("/dev/full"))
  {
    GTEST_SKIP() << "no /dev/full";
  }
  std::vector<double> samples = { 1, 2, 3, 4 };
  const std::vector<std::int32_t> labels = { -1, 1, -1, 1 };
  std::ostringstream out;
  // Called directly, because train() reads the written file back, and reading /dev/full gives zero
  // bytes without end.
  EXPECT_EQ(mend::AdaBoostTrain(samples.data(), labels.data(), 4, 1, 2, "/dev/full", out), -1);
  const auto lines = splitLines(out.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "AdaBoostTrain: cannot write the weak-learner file '/dev/full'");
  // The header, the two lines of iteration 1 and the error. Two iterations were asked for, so a
  // failed write is noticed after the record it belongs to and not only when the file is closed.
  EXPECT_EQ(lines.size(), 4u) << "stops after the first record";
  EXPECT_TRUE(fileExists("/dev/full"));
}

/// A random training set whose values come from `value(random, sample,
/// feature)` and classes from `label(random, row)`.
struct randomCase
{
  const char * what;
  int nSamples;
  int nFeatures;
  int iterations;
  std::function<double(std::mt19937 &, int, int)> value;
  std::function<std::int32_t(std::mt19937 &, const double *)> label;
};

// Even odds for 0 to count - 1; the count must be at least 1. Each call draws from the shared
// generator, so one call more or less changes all the values that follow.
int
pick(std::mt19937 & random, int count)
{
  return std::uniform_int_distribution<int>(0, count - 1)(random);
}

/// Cases that catch a scan or sort that departs from the plain rule: ties
/// between features and between values, values that sort by bits unlike
/// doubles (signed zeros, subnormals, huge magnitudes), features of one
/// class or one value, a stump that separates perfectly, and counts that are
/// no multiple of any vector width or feature group.
const std::vector<randomCase> &
fastPathCases()
{
  // Built once and returned by reference. The test overwrites the last two features of the sets
  // with more than 9 features after the labels are chosen, so the label rules here read only
  // features that keep their values.
  static const std::vector<randomCase> cases = {
    { "coarse grid, copied and mirrored features",
      500,
      23,
      25,
      [](std::mt19937 & r, int, int) { return pick(r, 41) * 0.25 - 3; },
      [](std::mt19937 & r, const double * row) { return row[2] + row[11] + pick(r, 41) * 0.1 > 3 ? 1 : -1; } },
    { "few distinct values",
      257,
      9,
      30,
      [](std::mt19937 & r, int, int) { return static_cast<double>(pick(r, 3)); },
      [](std::mt19937 & r, const double * row) { return row[0] + pick(r, 3) > 2 ? 1 : -1; } },
    { "signed zeros, subnormals and extremes",
      301,
      11,
      20,
      [](std::mt19937 & r, int, int)
      {
        // The pool's size must match the 11 in the pick below. 0.0 and -0.0 compare equal though
        // their bits differ, so no threshold may fall between them.
        static const double pool[] = { 0.0, -0.0, 5e-324, -5e-324, 1e-300, -1e-300, 1e300, -1e300, 1.5, -1.5, 2.0 };
        return pool[pick(r, 11)];
      },
      [](std::mt19937 & r, const double * row) { return row[3] > 0 || pick(r, 5) == 0 ? 1 : -1; } },
    { "one-value and one-class features, a perfect stump",
      203,
      17,
      12,
      [](std::mt19937 & r, int s, int f) -> double
      {
        if (f % 4 == 0)
        {
          return 7.0; // every sample the same
        }
        if (f == 5)
        {
          // The values are 0, 1 and 2, and the label rule makes exactly the samples with 2
          // positive, so threshold 1 with sign +1 gets all of them right.
          return s % 3; // the perfect stump below
        }
        return pick(r, 20) * 0.5;
      },
      [](std::mt19937 &, const double * row) { return row[5] > 1 ? 1 : -1; } },
    { "rare positives",
      149,
      8,
      15,
      [](std::mt19937 & r, int, int) { return pick(r, 1000) * 1e-3; },
      [](std::mt19937 & r, const double *) { return pick(r, 25) == 0 ? 1 : -1; } },
    { "labels other than 1 and -1",
      99,
      13,
      10,
      [](std::mt19937 & r, int, int) { return pick(r, 9) - 4.0; },
      [](std::mt19937 & r, const double * row) { return row[1] > 0 ? 1 : (pick(r, 2) == 0 ? -1 : 0); } },
    // With 2048 samples the first weights and sums are exact; feature 0
    // orders the samples by index, and runs of 300 negatives, 300 positives,
    // 300 negatives bring the best accuracy twice, in different blocks of the
    // scan: the first one is the stump.
    { "many blocks of the scan, exact ties between them",
      2048,
      10,
      8,
      [](std::mt19937 & r, int s, int f) { return f == 0 ? s * 1.0 : pick(r, 4) * 1.0; },
      [](std::mt19937 &, const double * row) { return static_cast<int>(row[0]) / 300 % 2 == 0 ? -1 : 1; } },
    { "one sample",
      1,
      3,
      2,
      [](std::mt19937 &, int, int f) { return f * 1.0; },
      [](std::mt19937 &, const double *) { return 1; } },
  };
  return cases;
}

// For each data set the plain trainer runs once, and the fast trainer must then give the same
// file, the same lines but for the seconds, and the same weights and scores to the last bit, for
// each mix of thread count, vector width and screening, on a matrix and on columns. A change that
// alters the order of additions shows up here.
TEST(AdaBoostTrain, FastPathWritesThePlainFileForEveryWidthAndThreadCount)
{
  tempDir dir;
  threadCountGuard guard;
  std::vector<scanWidth> widths;
  for (scanWidth w : { scanWidth::scalar, scanWidth::sse2, scanWidth::avx2, scanWidth::avx512 })
  {
    // A width the processor lacks is left out, so how much is covered depends on the machine the
    // test runs on.
    if (mend::scanWidthSupported(w))
    {
      widths.push_back(w);
    }
  }
  for (const randomCase & c : fastPathCases())
  {
    // Seeded anew for each set, so adding or changing one set leaves the data of the others as
    // they are.
    std::mt19937 random(20240611);
    std::vector<double> samples(static_cast<std::size_t>(c.nSamples) * static_cast<std::size_t>(c.nFeatures));
    std::vector<std::int32_t> labels(static_cast<std::size_t>(c.nSamples));
    for (int s = 0; s < c.nSamples; ++s)
    {
      double * row = samples.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(c.nFeatures);
      for (int f = 0; f < c.nFeatures; ++f)
      {
        row[f] = c.value(random, s, f);
      }
      // Chosen once the whole row is filled, since the label rules read its values.
      labels[static_cast<std::size_t>(s)] = c.label(random, row);
    }
    // Ties between features: copies and mirrors of feature 1.
    if (c.nFeatures > 9)
    {
      for (int s = 0; s < c.nSamples; ++s)
      {
        double * row = samples.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(c.nFeatures);
        // The copy reaches the same accuracy as feature 1 and must lose to it by its higher index.
        // The mirror has the same splits with the order of the samples reversed, so its best stump
        // needs the opposite sign.
        row[c.nFeatures - 1] = row[1];
        row[c.nFeatures - 2] = -row[1];
      }
    }
    if (c.nSamples == 1)
    {
      // One sample is one class: both trainers refuse it alike.
      EXPECT_THROW(
        mendReference::plainAdaBoostTrain(samples.data(), labels.data(), 1, c.nFeatures, 1, dir.file("one"), std::cout),
        mend::oneClassError);
      std::vector<double> copy = samples;
      std::ostringstream out;
      EXPECT_THROW(mend::trainBoosted(copy.data(), labels.data(), 1, c.nFeatures, c.iterations, dir.file("one"), out),
                   mend::oneClassError);
      continue;
    }
    const auto reference = train(samples, labels, c.nFeatures, c.iterations, dir.file("reference"), engine::plain);
    ASSERT_EQ(reference.status, 0) << c.what;
    ASSERT_EQ(splitLines(reference.file).size(), static_cast<std::size_t>(c.iterations)) << c.what;
    for (unsigned threads : { 1u, 2u, 3u, 7u, 16u })
    {
      mend::setParallelThreadCount(threads);
      for (scanWidth width : widths)
      {
        // Screened on floats first or scanned exactly throughout.
        for (mend::stumpScreening screening : { mend::stumpScreening::off, mend::stumpScreening::on })
        {
          const std::string where = std::string(c.what) + ", " + std::to_string(threads) + " threads, width " +
                                    std::to_string(int(width)) +
                                    (screening == mend::stumpScreening::on ? ", screened" : ", unscreened");
          // The weights fetched ahead (which only arrays too large for the
          // cache are by themselves) or not.
          const std::size_t ahead = threads % 2 == 0 ? 0 : threads;
          // The value of ahead is 0 for 2 and 16 threads and the thread count itself for 1, 3 and
          // 7, so both ways run without one more loop.
          const auto run =
            train(samples, labels, c.nFeatures, c.iterations, dir.file("fast"), engine::fast, width, ahead, screening);
          ASSERT_EQ(run.status, 0) << where;
          EXPECT_EQ(run.file, reference.file) << where;
          ASSERT_EQ(run.lines.size(), reference.lines.size()) << where;
          // Line 0 names the file, which differs.
          for (std::size_t i = 1; i < run.lines.size(); ++i)
          {
            EXPECT_EQ(withoutSeconds(run.lines[i]), withoutSeconds(reference.lines[i])) << where;
          }
          const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(c.nSamples);
          // The weights are compared as bytes: a difference in the last bit could pass unseen in
          // the six digits of the file and still decide a later tie.
          EXPECT_EQ(std::memcmp(run.trace.weights.data(), reference.trace.weights.data(), bytes), 0) << where;
          EXPECT_EQ(std::memcmp(run.trace.scores.data(), reference.trace.scores.data(), bytes), 0) << where;
          EXPECT_EQ(run.trace.errorRatios, reference.trace.errorRatios) << where;
          EXPECT_EQ(run.matrixAfter, reference.matrixAfter) << where;
          // On columns that go as they are sorted, without the positive
          // samples' own streams: the same file, lines and trace.
          const auto columns = train(samples,
                                     labels,
                                     c.nFeatures,
                                     c.iterations,
                                     dir.file("columns"),
                                     engine::fastColumns,
                                     width,
                                     ahead,
                                     screening);
          ASSERT_EQ(columns.status, 0) << where;
          EXPECT_EQ(columns.file, reference.file) << where << ", columns";
          ASSERT_EQ(columns.lines.size(), reference.lines.size()) << where;
          for (std::size_t i = 1; i < columns.lines.size(); ++i)
          {
            EXPECT_EQ(withoutSeconds(columns.lines[i]), withoutSeconds(reference.lines[i])) << where << ", columns";
          }
          // The matrix is not compared for this engine, because train() only copied the columns
          // out of it.
          EXPECT_EQ(std::memcmp(columns.trace.weights.data(), reference.trace.weights.data(), bytes), 0) << where;
          EXPECT_EQ(std::memcmp(columns.trace.scores.data(), reference.trace.scores.data(), bytes), 0) << where;
        }
      }
    }
  }
}

TEST(AdaBoostTrain, ScreenHandsNearAndExactTiesToTheExactScan)
{
  // Thirteen samples, the first six positive, weights 1/13 at first. Two
  // orders of the classes whose best stumps reach 11/13 by different sums,
  // one an ulp above the other: far closer than float weights can tell
  // apart. Feature 2 (the higher) must win over feature 1; features 9 and 10
  // copy them in the second group, exact ties that must lose to the lower
  // index; the rest hold one value.
  const std::vector<int> lower = { -1, 1, 1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1 };
  // This order gets 11 right with sign -1 above place 3: the four positives in front and the seven
  // negatives behind. The order before it gets 11 right with sign +1 above place 8: seven
  // negatives at or below it and the last four positives. The running sums take different steps to
  // the same 11/13, which is where the last bit comes from.
  const std::vector<int> higher = { 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, -1, -1, -1 };
  constexpr int nSamples = 13;
  constexpr int nFeatures = 11;
  std::vector<std::int32_t> labels(nSamples);
  for (int s = 0; s < nSamples; ++s)
  {
    labels[static_cast<std::size_t>(s)] = s < 6 ? 1 : -1;
  }
  // A sample's value is its place in the order given.
  const auto valuesOf = [&](const std::vector<int> & order)
  {
    // Positive places take samples 0 to 5 in turn and negative places samples 6 to 12, so an order
    // must hold exactly six 1s. In the first order, place 0 is negative and gives sample 6 the
    // value 0; place 1 is positive and gives sample 0 the value 1.
    std::vector<double> values(nSamples);
    int positive = 0;
    int negative = 6;
    for (int i = 0; i < nSamples; ++i)
    {
      const int sample = order[static_cast<std::size_t>(i)] == 1 ? positive++ : negative++;
      values[static_cast<std::size_t>(sample)] = i;
    }
    return values;
  };
  const std::vector<double> lowerValues = valuesOf(lower);
  const std::vector<double> higherValues = valuesOf(higher);
  // A feature with a single value can only put all samples in one class: 7/13 at best, far enough
  // below 11/13 for the screen to drop it.
  std::vector<double> samples(static_cast<std::size_t>(nSamples * nFeatures), 4.0);
  for (std::size_t s = 0; s < nSamples; ++s)
  {
    double * row = samples.data() + s * nFeatures;
    row[1] = row[9] = lowerValues[s];
    row[2] = row[10] = higherValues[s];
  }
  // The fixture's point: the plain rule's accuracies of the two orders.
  const auto accuracyOf = [&](const std::vector<double> & values)
  {
    // Does one search by hand with the first round's weights of 1/13. The values of an order are
    // all different, so the sort has one possible result and the sum is the one the trainer forms.
    std::vector<node> nodes;
    for (std::size_t s = 0; s < nSamples; ++s)
    {
      nodes.push_back({ values[s], labels[s], 1.0 / nSamples });
    }
    std::sort(nodes.begin(), nodes.end());
    weakLearner learner{};
    mend::weakClassifier(nodes.data(), nSamples, learner);
    return learner.accuracy;
  };
  // Guards the fixture itself: if the two accuracies were no longer neighbouring doubles, the rest
  // of the test could pass without a near tie in it.
  ASSERT_EQ(accuracyOf(higherValues), std::nextafter(accuracyOf(lowerValues), 1.0));

  tempDir dir;
  threadCountGuard guard;
  const int iterations = 6;
  const auto reference = train(samples, labels, nFeatures, iterations, dir.file("reference"), engine::plain);
  ASSERT_EQ(reference.status, 0);
  // The first stump is feature 2's.
  std::istringstream first(reference.file);
  // The feature is the fourth field of a record, so the three before it have to be read first.
  int t = 0;
  double alpha = 0.0;
  double weightedError = 0.0;
  int feature = -1;
  first >> t >> alpha >> weightedError >> feature;
  EXPECT_EQ(feature, 2) << reference.file;
  for (unsigned threads : { 1u, 3u })
  {
    mend::setParallelThreadCount(threads);
    for (scanWidth width : { scanWidth::scalar, scanWidth::sse2, scanWidth::avx2, scanWidth::avx512 })
    {
      if (!mend::scanWidthSupported(width))
      {
        continue;
      }
      const std::string where = std::to_string(threads) + " threads, width " + std::to_string(int(width));
      for (engine how : { engine::fast, engine::fastColumns })
      {
        const auto screened = train(samples,
                                    labels,
                                    nFeatures,
                                    iterations,
                                    dir.file("screened"),
                                    how,
                                    width,
                                    mend::automaticGatherAhead,
                                    mend::stumpScreening::on);
        ASSERT_EQ(screened.status, 0) << where;
        EXPECT_EQ(screened.file, reference.file) << where;
        // The near tie, its copies and nothing else go to the exact scan,
        // from both groups.
        ASSERT_EQ(screened.trace.candidates.size(), static_cast<std::size_t>(iterations)) << where;
        // The candidates are features 1, 2, 9 and 10. Only the first iteration is pinned down,
        // since the weights are no longer equal after it.
        EXPECT_EQ(screened.trace.candidates[0], 4u) << where;
        EXPECT_EQ(screened.trace.exactGroups[0], 2u) << where;
        EXPECT_EQ(screened.trace.exactLanes[0], 4u) << where << ": two a group, each scanned alone";
        const auto unscreened = train(samples,
                                      labels,
                                      nFeatures,
                                      iterations,
                                      dir.file("unscreened"),
                                      how,
                                      width,
                                      mend::automaticGatherAhead,
                                      mend::stumpScreening::off);
        EXPECT_EQ(unscreened.file, reference.file) << where;
        // Without the screen, all 11 features count as candidates in each iteration, in both
        // groups: features 0 to 7 and 8 to 10.
        EXPECT_EQ(unscreened.trace.candidates, std::vector<std::size_t>(iterations, nFeatures)) << where;
        EXPECT_EQ(unscreened.trace.exactGroups, std::vector<std::size_t>(iterations, 2)) << where;
      }
    }
  }
}

TEST(AdaBoostTrain, AutomaticScreenPausesWhileMostTie)
{
  // Features 0 to 31, four of the six groups, are one feature 32 times: the
  // screen hands those groups to the exact scan, and the automatic choice
  // then scans exactly for sixteen iterations before it screens again, at
  // every thread count (more threads than groups too).
  constexpr int nSamples = 300;
  constexpr int nFeatures = 48;
  std::mt19937 random(5);
  std::vector<double> samples(static_cast<std::size_t>(nSamples * nFeatures));
  std::vector<std::int32_t> labels(nSamples);
  for (std::size_t s = 0; s < nSamples; ++s)
  {
    double * row = samples.data() + s * nFeatures;
    // One draw per sample, shared by features 0 to 31 and used for the label as well: positive
    // when the value plus 0 to 19 exceeds 35. That makes the tied feature the strong one, while
    // features 32 to 47 are noise.
    const double tied = pick(random, 50);
    for (int f = 0; f < nFeatures; ++f)
    {
      row[f] = f < 32 ? tied : pick(random, 50);
    }
    labels[s] = tied + pick(random, 20) > 35 ? 1 : -1;
  }
  tempDir dir;
  threadCountGuard guard;
  // The pause covers iterations 2 to 17, so at least 18 are needed to see the screen come back.
  const int iterations = 20;
  const auto reference = train(samples, labels, nFeatures, iterations, dir.file("reference"), engine::plain);
  ASSERT_EQ(reference.status, 0);
  const std::size_t all = nFeatures;
  for (unsigned threads : { 1u, 2u, 7u })
  {
    mend::setParallelThreadCount(threads);
    const std::string where = std::to_string(threads) + " threads";
    const auto run = train(samples,
                           labels,
                           nFeatures,
                           iterations,
                           dir.file("automatic"),
                           engine::fast,
                           scanWidth::automatic,
                           mend::automaticGatherAhead,
                           mend::stumpScreening::automatic);
    ASSERT_EQ(run.status, 0) << where;
    EXPECT_EQ(run.file, reference.file) << where;
    ASSERT_EQ(run.trace.candidates.size(), static_cast<std::size_t>(iterations)) << where;
    // The 32 equal features sit in four of the six groups of eight. The screen cannot separate
    // them, so all 32 go on; the two groups of noise features drop out.
    EXPECT_EQ(run.trace.candidates[0], 32u) << where;
    EXPECT_EQ(run.trace.exactGroups[0], 4u) << where;
    EXPECT_EQ(run.trace.exactLanes[0], 0u) << where << ": eight candidates a group, the groups scanned whole";
    // The index t counts from 0, so this is iterations 2 to 17, sixteen in all, with all 48
    // features in six groups. Index 17 below is iteration 18, the first to be screened again.
    for (std::size_t t = 1; t <= 16; ++t)
    {
      EXPECT_EQ(run.trace.candidates[t], all) << where << ", iteration " << t + 1;
      EXPECT_EQ(run.trace.exactGroups[t], 6u) << where << ", iteration " << t + 1;
    }
    EXPECT_LT(run.trace.candidates[17], all) << where << ": screened again";
  }
}

TEST(TrainBoosted, ThrowsItsReasonsAndTracesEveryIteration)
{
  tempDir dir;
  std::ostringstream out;
  std::vector<double> samples = { 1, 2, 3, 4 };
  const std::vector<std::int32_t> labels = { -1, 1, -1, 1 };
  mend::trainerSettings settings;
  settings.shownName = "shown-name";
  // The messages name the file as the caller shows it.
  try
  {
    // The reason arrives as an exception without the "AdaBoostTrain: " that the entry point puts
    // in front, and nothing is printed before it.
    mend::trainBoosted(samples.data(), labels.data(), 4, 1, 2, dir.file("no/such"), out, settings);
    ADD_FAILURE() << "no error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_STREQ(error.what(), "cannot create the weak-learner file 'shown-name'");
  }
  EXPECT_EQ(out.str(), "");
  samples = { 1, 2, 3, 4 };
  const auto trace = mend::trainBoosted(samples.data(), labels.data(), 4, 1, 3, dir.file("w"), out);
  const auto records = splitLines(readTextFile(dir.file("w")));
  ASSERT_EQ(trace.errorRatios.size(), 3u);
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t)
  {
    char text[40];
    std::snprintf(text, sizeof text, "%g", trace.errorRatios[t]);
    // The last field of a record is the error ratio, so the text after the last blank must be the
    // traced value in %g's six digits.
    EXPECT_EQ(records[t].substr(records[t].rfind(' ') + 1), text) << records[t];
  }
}

TEST(AdaBoostTrain, RefusalLeavesAnEarlierFileWhole)
{
  // A plain file is only replaced by a finished model: a refused input (here a
  // value that is not finite) leaves the earlier model and no temporary file.
  tempDir dir;
  const std::string fileName = dir.file("w");
  writeTextFile(fileName, "1 0.5 0.25 0 1 1 0.25\n");
  // The value for sample 1 is not a number. As the run is refused, train() skips its second run,
  // so no ".trace" file comes into the folder count below.
  const auto run = train({ 1, std::nan(""), 3, 4 }, { -1, 1, -1, 1 }, 1, 2, fileName);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.file, "1 0.5 0.25 0 1 1 0.25\n");
  std::size_t entries = 0;
  // One entry is the earlier model; a temporary file left behind would make it two.
  for (const auto & entry : std::filesystem::directory_iterator(dir.path()))
  {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Takes a model the whole way: train, write, load, classify the training samples, and compare with
// the scores the trainer itself kept. It fails if writer, reader and classifier disagree on the
// order of the fields, the meaning of the sign or which side of the threshold a value equal to it
// falls on.
TEST(AdaBoostTrain, ModelReaderAndClassifierAgreeWithTheTrainer)
{
  // Values on a 0.5 grid with few digits: the six-digit thresholds of the file
  // separate the samples exactly as the trainer's own did.
  struct dataCase
  {
    const char * what;
    int nSamples;
    int nFeatures;
    int iterations;
    bool separable;
  };
  for (const dataCase & c : { dataCase{ "noisy", 200, 7, 15, false }, dataCase{ "separable", 40, 3, 4, true } })
  {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grid(0, 30);
    std::vector<double> samples(static_cast<std::size_t>(c.nSamples) * static_cast<std::size_t>(c.nFeatures));
    std::vector<std::int32_t> labels(static_cast<std::size_t>(c.nSamples));
    for (int s = 0; s < c.nSamples; ++s)
    {
      double * row = samples.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(c.nFeatures);
      for (int f = 0; f < c.nFeatures; ++f)
      {
        row[f] = grid(random) * 0.5;
      }
      // Up to 6 in steps of 0.2, added before the comparison with 8, so that samples with a
      // feature 1 between 2 and 8 can be of either class. Without it, one threshold on feature 1
      // separates the classes and alpha takes its largest value.
      const double noise = c.separable ? 0 : grid(random) * 0.2;
      labels[static_cast<std::size_t>(s)] = row[1] + noise > 8 ? 1 : -1;
    }
    tempDir dir;
    const std::string prefix = dir.file("subj");
    const auto run = train(samples, labels, c.nFeatures, c.iterations, mend::weakLearnerFileName(prefix, 3));
    ASSERT_EQ(run.status, 0) << c.what;
    mend::labelModel params;
    // The same number of feature images, 1, is handed to loadLabelModel below.
    params.trainedFeatureImages = 1;
    mend::writeParamFile(mend::paramFileName(prefix, 3), params);

    mend::labelModel model;
    std::ostringstream out;
    ASSERT_TRUE(mend::loadLabelModel(prefix, 3, 1, model, out)) << c.what;
    ASSERT_EQ(model.alpha.size(), static_cast<std::size_t>(c.iterations)) << c.what;

    // Each stump alone, then the whole vote, on the samples in their original order.
    std::vector<double> decisions(static_cast<std::size_t>(c.nSamples));
    std::vector<double> posteriors(static_cast<std::size_t>(c.nSamples));
    std::vector<double> score(static_cast<std::size_t>(c.nSamples), 0.0);
    for (std::size_t t = 0; t < static_cast<std::size_t>(c.iterations); ++t)
    {
      // With one stump and an alpha of 1 the decision is the stump's bare vote, which the loop
      // then weights with the alpha from the file.
      const double unitAlpha = 1.0;
      // The samples are still in sample order here, because train() worked on its own copy.
      mend::AdaBoostClassify(samples.data(),
                             c.nSamples,
                             c.nFeatures,
                             1,
                             &model.featureID[t],
                             &unitAlpha,
                             &model.sign[t],
                             &model.threshold[t],
                             decisions.data(),
                             posteriors.data());
      for (std::size_t i = 0; i < score.size(); ++i)
      {
        score[i] += model.alpha[t] * decisions[i];
      }
    }
    mend::AdaBoostClassify(samples.data(),
                           c.nSamples,
                           c.nFeatures,
                           c.iterations,
                           model.featureID.data(),
                           model.alpha.data(),
                           model.sign.data(),
                           model.threshold.data(),
                           decisions.data(),
                           posteriors.data());
    // The file's alphas carry six digits, so the scores agree to rounding; one
    // vote that differed would move a score by twice an alpha.
    for (std::size_t i = 0; i < score.size(); ++i)
    {
      const double trained = run.trace.scores[i];
      // The allowance grows with the number of stumps, as each adds the rounding of its alpha. The
      // largest, 11.5129, is off by at most 0.00005, so four of them by 0.0002, against 0.0004
      // allowed.
      EXPECT_NEAR(score[i], trained, 1e-4 * c.iterations) << c.what << " sample " << i;
      // A score this close to 0 may get the other sign from the rounded alphas, so its decision is
      // not checked.
      if (std::abs(trained) > 1e-3)
      {
        EXPECT_EQ(decisions[i], trained > 0 ? 1.0 : -1.0) << c.what << " sample " << i;
      }
      // The posterior is e^s / (e^s + e^-s) for score s: 0.5 at a score of 0, and towards 1 as the
      // score grows. Four stumps of 11.5129 give a score of about 46, well within the range of
      // exp.
      EXPECT_NEAR(posteriors[i], std::exp(trained) / (std::exp(trained) + std::exp(-trained)), 1e-4)
        << c.what << " sample " << i;
    }
  }
}
