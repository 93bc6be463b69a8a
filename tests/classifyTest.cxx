// Classifier evaluation: stump votes, the score sum, the posterior and its limits.
#include "boost/classify.h"
#include "boost/classifyColumns.h"
#include "boost/scanWidth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Pins the stump classifier's arithmetic from both sides: small hand-worked cases fix its votes,
// sums, posteriors and limits, and seeded random models compare the faster column routines with a
// simple reference. The hand-worked cases and the first column test build a model in the learners
// struct and run it through AdaBoostClassify. The column layout is then held to those results,
// while the vector-width tests recompute each score in a plain loop written in the test.
// Comparisons are mostly exact, down to the bits, so a change that only reorders or fuses
// floating-point operations can fail here.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The posterior in the form the results are defined by.
double
posteriorOf(double score)
{
  // Equal to 1 / (1 + exp(-2 * score)), so a score of 0.5 gives about 0.731. It holds only for
  // moderate scores: once exp overflows, the quotient is infinity over infinity, which is NaN, so
  // the limit cases further down state their posteriors as literals.
  const double e = std::exp(score);
  return e / (1.0 / e + e);
}

// A model kept as parallel arrays, where index t in all four describes one stump. They must stay
// equally long, because the length of alpha alone is passed on as the learner count; add keeps
// them in step.
struct learners
{
  std::vector<int> featureID;
  std::vector<double> alpha;
  std::vector<int> sign;
  std::vector<double> threshold;

  void add(int f, double a, int s, double t)
  {
    featureID.push_back(f);
    alpha.push_back(a);
    sign.push_back(s);
    threshold.push_back(t);
  }

  // Decisions and posteriors for the samples (sample-major, nFeatures each).
  void classify(const std::vector<double> & features,
                int nFeatures,
                std::vector<double> & decisions,
                std::vector<double> & posteriors) const
  {
    // nFeatures must not be zero. The division drops an incomplete last sample, so callers pass
    // whole samples.
    const int nSamples = static_cast<int>(features.size()) / nFeatures;
    // 42 can be neither a decision nor a posterior, so an output the classifier failed to write
    // shows up in the comparison.
    decisions.assign(static_cast<std::size_t>(nSamples), 42.0);
    posteriors.assign(static_cast<std::size_t>(nSamples), 42.0);
    mend::AdaBoostClassify(features.data(),
                           nSamples,
                           nFeatures,
                           static_cast<int>(alpha.size()),
                           featureID.data(),
                           alpha.data(),
                           sign.data(),
                           threshold.data(),
                           decisions.data(),
                           posteriors.data());
  }
};

} // namespace

TEST(AdaBoostClassify, OneStumpWorkedExamples)
{
  struct stumpCase
  {
    int sign;
    double x;
    double score;
    double decision;
  };
  // Each case is one stump with weight 0.5 and threshold 2.0, so the score is +0.5 or -0.5. With
  // sign 1 the value 2.0 is not above the threshold and votes down, giving -0.5; with sign -1 the
  // same value satisfies "at most 2.0" and votes up.
  const std::vector<stumpCase> cases = {
    { 1, 2.0, -0.5, -1.0 },                                                               // not strictly greater
    { 1, 2.5, 0.5, 1.0 },           { 1, 1.0, -0.5, -1.0 },        { -1, 2.0, 0.5, 1.0 }, // less than or equal
    { -1, 2.5, -0.5, -1.0 },        { 0, 2.0, 0.5, 1.0 }, // any sign other than 1 behaves as -1
    { 0, 2.5, -0.5, -1.0 },         { 7, 2.0, 0.5, 1.0 },          { -5, 3.0, -0.5, -1.0 },
    { 1, notANumber, -0.5, -1.0 }, // NaN votes -1 under either polarity
    { -1, notANumber, -0.5, -1.0 }, { 0, notANumber, -0.5, -1.0 },
  };
  for (const auto & c : cases)
  {
    learners model;
    model.add(0, 0.5, c.sign, 2.0);
    std::vector<double> decisions, posteriors;
    model.classify({ c.x }, 1, decisions, posteriors);
    SCOPED_TRACE("sign " + std::to_string(c.sign) + " x " + std::to_string(c.x));
    // The exact comparison ties the result to the formula's own rounding; the next one checks it
    // against decimal values worked out independently, so an error shared with posteriorOf would
    // still be noticed.
    EXPECT_EQ(posteriors[0], posteriorOf(c.score));
    EXPECT_NEAR(posteriors[0], c.score > 0 ? 0.731059 : 0.268941, 5e-7);
    EXPECT_EQ(decisions[0], c.decision);
  }
}

TEST(AdaBoostClassify, ScoreIsSummedInLearnerOrder)
{
  struct sumCase
  {
    const char * name;
    std::vector<double> alpha;
    double posterior;
    double decision;
  };
  // A score of exactly 0 has posterior 0.5 and decision -1, since only a positive score decides
  // for +1. In the rounding case neighbouring doubles near 1e16 are 2 apart, so adding 1 rounds
  // back to 1e16 and the last weight cancels it; taking 1e16 and -1e16 first would leave 1.
  const std::vector<sumCase> cases = {
    { "equal weights that disagree", { 0.75, -0.75 }, 0.5, -1.0 },
    // (0 + 1e16) + 1 loses the 1, so the score is exactly 0; another order would give 1.
    { "order decides the rounding", { 1e16, 1.0, -1e16 }, 0.5, -1.0 },
    { "ordinary sum", { 0.25, 0.5, -0.125 }, posteriorOf(0.25 + 0.5 - 0.125), 1.0 },
  };
  for (const auto & c : cases)
  {
    learners model;
    for (double a : c.alpha)
    {
      // Every stump votes +1 on x = 1, so the score is the sum of the alphas.
      model.add(0, a, 1, 0.0);
    }
    std::vector<double> decisions, posteriors;
    model.classify({ 1.0 }, 1, decisions, posteriors);
    EXPECT_EQ(posteriors[0], c.posterior) << c.name;
    EXPECT_EQ(decisions[0], c.decision) << c.name;
  }
}

TEST(AdaBoostClassify, SamplesAreReachedAtTheFeatureStride)
{
  learners model;
  // The stump reads feature 3, so with five features per sample it must reach element j * 5 + 3:
  // element 3 holds -1 and votes down, element 8 holds 5 and votes up. A wrong stride or offset
  // lands on a value of the opposite sign.
  model.add(3, 1.0, 1, 0.0);
  // Only elements 3 and 8 are above the threshold; every other element would vote the other way.
  const std::vector<double> features = { 9, 9, 9, -1, 9, /* sample 1 */ -9, -9, -9, 5, -9 };
  std::vector<double> decisions, posteriors;
  model.classify(features, 5, decisions, posteriors);
  EXPECT_EQ(posteriors, (std::vector<double>{ posteriorOf(-1.0), posteriorOf(1.0) }));
  EXPECT_EQ(decisions, (std::vector<double>{ -1.0, 1.0 }));
}

TEST(AdaBoostClassify, NoSamplesTouchesNothingAndNoLearnersGivesOneHalf)
{
  learners model;
  model.add(0, 1.0, 1, 0.0);
  const double features[1] = { 1.0 };
  // A negative count must behave like zero: both outputs keep their 42.
  for (int nSamples : { 0, -3 })
  {
    double decisions[2] = { 42.0, 42.0 };
    double posteriors[2] = { 42.0, 42.0 };
    mend::AdaBoostClassify(features,
                           nSamples,
                           1,
                           1,
                           model.featureID.data(),
                           model.alpha.data(),
                           model.sign.data(),
                           model.threshold.data(),
                           decisions,
                           posteriors);
    EXPECT_EQ(decisions[0], 42.0);
    EXPECT_EQ(posteriors[0], 42.0);
  }

  const double three[3] = { -1.0, 0.0, 1.0 };
  for (int nLearners : { 0, -1 })
  {
    double decisions[3] = { 42.0, 42.0, 42.0 };
    double posteriors[3] = { 42.0, 42.0, 42.0 };
    // With no learners the model arrays may be null, so they must not be read. The score stays at
    // its starting 0, which gives 0.5 and -1 for each sample whatever its feature value.
    mend::AdaBoostClassify(three, 3, 1, nLearners, nullptr, nullptr, nullptr, nullptr, decisions, posteriors);
    for (int j = 0; j < 3; ++j)
    {
      EXPECT_EQ(posteriors[j], 0.5);
      EXPECT_EQ(decisions[j], -1.0);
    }
  }
}

TEST(AdaBoostClassify, LargeScoresGiveTheLimitsAndNeverNaN)
{
  struct limitCase
  {
    std::vector<double> alpha;
    double posterior;
    double decision;
  };
  const double big = std::numeric_limits<double>::max();
  // Evaluating the formula directly would give infinity over infinity from a score of about 709.8
  // upwards, so these cases need the limit itself. At -720 the inverse of exp is infinite and the
  // quotient falls to 0. Two weights of the largest double sum to infinity, which must still give
  // 1.
  const std::vector<limitCase> cases = {
    { { 800.0 }, 1.0, 1.0 },       { { -800.0 }, 0.0, -1.0 }, { { 710.0 }, 1.0, 1.0 }, // exp overflows just here
    { { -720.0 }, 0.0, -1.0 },  // exp is subnormal, its inverse overflows
    { { big, big }, 1.0, 1.0 }, // the score itself overflows to +inf
    { { -big, -big }, 0.0, -1.0 },
  };
  for (const auto & c : cases)
  {
    learners model;
    for (double a : c.alpha)
    {
      model.add(0, a, 1, 0.0);
    }
    std::vector<double> decisions, posteriors;
    model.classify({ 1.0 }, 1, decisions, posteriors);
    EXPECT_EQ(posteriors[0], c.posterior) << c.alpha[0];
    EXPECT_EQ(decisions[0], c.decision) << c.alpha[0];
  }

  // Across the whole range the posterior stays in 0 .. 1 and never falls as the score rises.
  double previous = 0.0;
  // A step of 0.25 is exact in binary, so s hits each value without drift. Starting previous at 0
  // makes the first comparison the lower bound as well. The ASSERT forms stop at the first failure
  // instead of reporting thousands.
  for (double s = -1000.0; s <= 1000.0; s += 0.25)
  {
    learners model;
    model.add(0, s, 1, 0.0);
    std::vector<double> decisions, posteriors;
    model.classify({ 1.0 }, 1, decisions, posteriors);
    ASSERT_FALSE(std::isnan(posteriors[0])) << s;
    ASSERT_GE(posteriors[0], previous) << s;
    ASSERT_LE(posteriors[0], 1.0) << s;
    previous = posteriors[0];
  }
}

// The columns of gathered features give what the full vectors give, bit for
// bit: ties with the threshold, NaN values, both polarities, and sample counts
// that do not fill the processor's vectors.
TEST(AdaBoostClassifyColumns, EqualsTheFullVectorsEvaluation)
{
  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int nFeatures = 23;
  for (const int nSamples : { 1, 2, 3, 7, 16, 37 })
  {
    std::vector<double> features(static_cast<std::size_t>(nSamples * nFeatures));
    for (double & x : features)
    {
      const double u = unit(random);
      // About a tenth of the values are NaN and a fifth exactly 0.5; the rest are multiples of
      // 0.25 from -1.0 to 0.75. Since many thresholds below are also exactly 0.5, ties are
      // frequent instead of being left to chance.
      x = u < 0.1 ? notANumber : u < 0.3 ? 0.5 : std::floor(unit(random) * 8.0) * 0.25 - 1.0;
    }
    learners model;
    for (int t = 0; t < 120; ++t)
    {
      // The draw is below 1, so the truncated index stays within 0 to 22. Half the stumps get sign
      // 1 and the others split between -1 and 0, which must act alike.
      model.add(static_cast<int>(unit(random) * nFeatures),
                unit(random) * 0.3,
                unit(random) < 0.5 ? 1 : (unit(random) < 0.5 ? -1 : 0),
                unit(random) < 0.3 ? 0.5 : unit(random) * 2.0 - 1.0);
    }
    std::vector<double> decisions, posteriors;
    model.classify(features, nFeatures, decisions, posteriors);

    // Columns in another order than the vector's, with room for more samples.
    const std::size_t stride = static_cast<std::size_t>(nSamples) + 5;
    // Maps each feature to its row in the gathered columns. 7 and 23 share no factor, so the
    // mapping is a permutation: features 0, 1, 2, 3 go to rows 3, 10, 17, 1, and no row is filled
    // twice.
    std::vector<int> slotOf(static_cast<std::size_t>(nFeatures));
    for (int f = 0; f < nFeatures; ++f)
      slotOf[static_cast<std::size_t>(f)] = (f * 7 + 3) % nFeatures;
    // The five unused places at the end of each row keep 42, which is above every threshold, so a
    // read past nSamples would count as a real vote and not as a neutral zero.
    std::vector<double> columns(static_cast<std::size_t>(nFeatures) * stride, 42.0);
    // Transposes the data: sample j of a feature moves from j * nFeatures + f to row slotOf[f],
    // place j, so one stump's values for successive samples lie side by side.
    for (int j = 0; j < nSamples; ++j)
      for (int f = 0; f < nFeatures; ++f)
        columns[static_cast<std::size_t>(slotOf[static_cast<std::size_t>(f)]) * stride + static_cast<std::size_t>(j)] =
          features[static_cast<std::size_t>(j * nFeatures + f)];
    // The stumps must name rows of the gathered layout, so each feature index is translated
    // through the same permutation. Their order is unchanged, which the bit-for-bit sum depends
    // on.
    std::vector<int> slots;
    for (const int f : model.featureID)
      slots.push_back(slotOf[static_cast<std::size_t>(f)]);
    std::vector<double> gatheredDecisions(static_cast<std::size_t>(nSamples), 42.0),
      gatheredPosteriors(static_cast<std::size_t>(nSamples), 42.0);
    mend::AdaBoostClassifyColumns(columns.data(),
                                  nSamples,
                                  stride,
                                  static_cast<int>(slots.size()),
                                  slots.data(),
                                  model.alpha.data(),
                                  model.sign.data(),
                                  model.threshold.data(),
                                  gatheredDecisions.data(),
                                  gatheredPosteriors.data());
    EXPECT_EQ(std::memcmp(gatheredPosteriors.data(), posteriors.data(), posteriors.size() * sizeof(double)), 0)
      << nSamples << " samples";
    EXPECT_EQ(gatheredDecisions, decisions) << nSamples << " samples";
  }
}

// Every vector width the processor runs gives the plain loop's scores, bit
// for bit: signed zeros and NaN weights too, and counts that leave a tail.
TEST(AdaBoostClassifyColumns, EveryVectorWidthGivesThePlainScores)
{
  using votes = void (*)(
    const double *, std::size_t, std::size_t, int, const int *, const double *, const int *, const double *, double *);
  // The three routines share one signature, so a single loop can drive them. Their registers hold
  // 2, 4 and 8 doubles respectively.
  const std::vector<std::pair<mend::scanWidth, votes>> widths = {
    { mend::scanWidth::sse2, mend::addColumnVotesSse2 },
    { mend::scanWidth::avx2, mend::addColumnVotesAvx2 },
    { mend::scanWidth::avx512, mend::addColumnVotesAvx512 },
  };
  std::mt19937 random(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t rows = 9;
  const std::size_t stride = 45;
  std::vector<double> columns(rows * stride);
  for (double & x : columns)
  {
    const double u = unit(random);
    // Both zeros appear because they compare equal: -0.0 is not above a threshold of 0.0, so it
    // votes down under sign 1 and up under sign -1, just as 0.0 does.
    x = u < 0.1 ? notANumber : u < 0.2 ? 0.0 : u < 0.3 ? -0.0 : unit(random) * 2.0 - 1.0;
  }
  learners model;
  const double weights[] = { 0.0, -0.0, 0.25, notANumber, 1e300, -1e300, 3.5 };
  for (int t = 0; t < 60; ++t)
  {
    model.add(static_cast<int>(unit(random) * static_cast<double>(rows)),
              weights[static_cast<std::size_t>(unit(random) * 7)],
              unit(random) < 0.5 ? 1 : -1,
              unit(random) < 0.3 ? 0.0 : unit(random) - 0.5);
  }
  // 16 fills the vectors of all three widths exactly. 45 leaves one sample over for widths 2 and 4
  // and five for width 8, and it equals the stride, so the last run reads whole rows.
  for (const std::size_t count : { std::size_t(1), std::size_t(7), std::size_t(16), std::size_t(45) })
  {
    // The reference adds stumps in model order for each sample, the order the vector code must
    // keep to round alike. A NaN value fails both comparisons and so subtracts the weight.
    std::vector<double> expected(count, 0.0);
    for (std::size_t t = 0; t < model.alpha.size(); ++t)
      for (std::size_t j = 0; j < count; ++j)
      {
        const double x = columns[static_cast<std::size_t>(model.featureID[t]) * stride + j];
        const bool vote = model.sign[t] == 1 ? x > model.threshold[t] : x <= model.threshold[t];
        if (vote)
          expected[j] += model.alpha[t];
        else
          expected[j] -= model.alpha[t];
      }
    for (const auto & width : widths)
    {
      // Running instructions the processor lacks would end the test program, so such a width is
      // skipped; a pass therefore covers only the widths this machine supports.
      if (!mend::scanWidthSupported(width.first))
        continue;
      std::vector<double> scores(count, 0.0);
      width.second(columns.data(),
                   count,
                   stride,
                   static_cast<int>(model.alpha.size()),
                   model.featureID.data(),
                   model.alpha.data(),
                   model.sign.data(),
                   model.threshold.data(),
                   scores.data());
      // Bytes are compared because NaN never equals itself and 0.0 equals -0.0: an ordinary
      // comparison would reject matching NaN scores and overlook a changed zero sign.
      EXPECT_EQ(std::memcmp(scores.data(), expected.data(), count * sizeof(double)), 0)
        << "width " << static_cast<int>(width.first) << ", " << count << " samples";
    }
  }
}

// The factored votes at every width give the plain loop's scores bit for bit:
// every factor (the three factor rows, one, and each negated), values and
// factors that make NaN, infinite, zero and subnormal products, cuts at the
// products' values, and counts that leave whole blocks, single vectors and a
// tail of samples one at a time.
TEST(AdaBoostClassifyFactoredColumns, EveryVectorWidthGivesThePlainScores)
{
  using votes = void (*)(const double *, std::size_t, std::size_t, int, const mend::factoredStump *, double *);
  const std::vector<std::pair<mend::scanWidth, votes>> widths = {
    { mend::scanWidth::sse2, mend::addFactoredVotesSse2 },
    { mend::scanWidth::avx2, mend::addFactoredVotesAvx2 },
    { mend::scanWidth::avx512, mend::addFactoredVotesAvx512 },
  };
  std::mt19937 random(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double infinity = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // Chosen for what their products do: infinity times zero is NaN, 1e200 squared overflows to
  // infinity, 1e-200 squared underflows to zero, and the smallest subnormal times 0.5 rounds to
  // zero.
  const double special[] = { notANumber, infinity, -infinity, 0.0, -0.0, tiny, -tiny, 1e200, 1e-200 };
  const std::size_t rows = 7;
  const std::size_t stride = 83;
  std::vector<double> columns(rows * stride);
  for (double & x : columns)
  {
    const double u = unit(random);
    x = u < 0.25 ? special[static_cast<std::size_t>(unit(random) * 9)] : std::floor(unit(random) * 16.0) * 0.5 - 4.0;
  }
  const double weights[] = { 0.0, -0.0, 0.25, notANumber, 1e300, -1e300, 3.5 };
  std::vector<mend::factoredStump> stumps;
  for (int t = 0; t < 80; ++t)
  {
    mend::factoredStump stump;
    stump.row = static_cast<std::int32_t>(unit(random) * static_cast<double>(rows));
    // Cycling through 0 to 7 gives each factor code exactly ten of the 80 stumps, so none depends
    // on the random draws.
    stump.factor = t % 8;
    stump.alpha = weights[static_cast<std::size_t>(unit(random) * 7)];
    const double u = unit(random);
    // Cuts copied from the first row make exact ties likely, for example when a stump on row 0 has
    // the factor one. NaN and infinite cuts come from the special values.
    stump.cut = u < 0.2   ? special[static_cast<std::size_t>(unit(random) * 9)]
                : u < 0.5 ? columns[static_cast<std::size_t>(unit(random) * static_cast<double>(stride))]
                          : std::floor(unit(random) * 16.0) * 0.25 - 2.0;
    stumps.push_back(stump);
  }
  for (const std::size_t count :
       { std::size_t(1), std::size_t(3), std::size_t(8), std::size_t(13), std::size_t(40), std::size_t(83) })
  {
    std::vector<double> expected(count, 0.0);
    for (const mend::factoredStump & stump : stumps)
      for (std::size_t j = 0; j < count; ++j)
      {
        // The code splits into a choice and a sign: the remainder by 4 picks row 0, 1 or 2, or the
        // constant one, and codes from 4 up negate it. Code 6 thus multiplies by minus row 2, and
        // code 7 just flips the value's sign.
        const int k = stump.factor % 4;
        const double f = k < 3 ? columns[static_cast<std::size_t>(k) * stride + j] : 1.0;
        const double value = columns[static_cast<std::size_t>(stump.row) * stride + j] * (stump.factor < 4 ? f : -f);
        // There is no polarity here, only a strict comparison; a tie, a NaN product or a NaN cut
        // subtracts the weight.
        if (value > stump.cut)
          expected[j] += stump.alpha;
        else
          expected[j] -= stump.alpha;
      }
    for (const auto & width : widths)
    {
      if (!mend::scanWidthSupported(width.first))
        continue;
      std::vector<double> scores(count, 0.0);
      width.second(columns.data(), count, stride, static_cast<int>(stumps.size()), stumps.data(), scores.data());
      EXPECT_EQ(std::memcmp(scores.data(), expected.data(), count * sizeof(double)), 0)
        << "width " << static_cast<int>(width.first) << ", " << count << " samples";
    }
  }
}
