// The boosting trainer by the plain rule, step by step.
#include "reference/plainTrainer.h"

#include "boost/trainer.h"
#include "common/mendError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ostream>
#include <utility>
#include <vector>

namespace mendReference
{

// Trains a boosted classifier in which each iteration picks the one feature and threshold that do
// best under the current sample weights. The samples are checked, transposed in the caller's
// buffer and sorted once per feature; after that only the weights and scores change from one
// iteration to the next. Each iteration writes one record to the file and one error ratio to the
// trace. Labels must be 1 or -1, because they are multiplied with scores and compared with
// predictions.
mend::trainingTrace
plainAdaBoostTrain(double * samples,
                   const std::int32_t * labels,
                   std::int32_t nSamples,
                   std::int32_t nFeatures,
                   std::int32_t nIterations,
                   const std::string & fileName,
                   std::ostream & out)
{
  if (nSamples < 1 || nFeatures < 1)
  {
    throw mend::MendError("plainAdaBoostTrain: both counts must be at least 1");
  }
  const std::size_t n = static_cast<std::size_t>(nSamples);
  const std::size_t features = static_cast<std::size_t>(nFeatures);
  // From here on the value of feature f for sample s is at samples[f * n + s], which every later
  // loop relies on.
  mend::transpose(samples, samples + n * features, nFeatures);
  for (std::size_t i = 0; i < n * features; ++i)
  {
    // A NaN would break the ordering that std::sort needs below.
    if (!std::isfinite(samples[i]))
    {
      throw mend::MendError("plainAdaBoostTrain: a sample value is not finite");
    }
  }

  std::vector<double> weights(n, 1.0 / nSamples);
  std::vector<double> scores(n, 0.0);
  std::int32_t positives = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    if (labels[i] == 1)
    {
      ++positives;
    }
  }
  // The error of always guessing the larger class: 3 positives in 10 samples give 0.3. It is 0
  // only when one class is absent.
  const double randomGuessError = static_cast<double>(std::min(positives, nSamples - positives)) / nSamples;
  if (randomGuessError == 0.0)
  {
    throw mend::oneClassError();
  }
  // Opened after the input checks, so refused samples do not truncate an existing file.
  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  if (!file.is_open())
  {
    throw mend::MendError("plainAdaBoostTrain: cannot create '" + fileName + "'");
  }

  std::vector<std::int32_t> sortedIndex(n * features);
  std::vector<std::pair<double, std::int32_t>> pairs(n);
  for (std::size_t f = 0; f < features; ++f)
  {
    for (std::size_t s = 0; s < n; ++s)
    {
      pairs[s] = { samples[f * n + s], static_cast<std::int32_t>(s) };
    }
    // Pairs compare by value and then by sample index, so equal values have a fixed order.
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t s = 0; s < n; ++s)
    {
      sortedIndex[f * n + s] = pairs[s].second;
    }
  }
  out << nSamples << " " << nFeatures << " " << nIterations << " " << fileName << std::endl;

  mend::trainingTrace trace;
  std::vector<mend::node> nodes(n);
  std::int32_t featureID = -1;
  std::int32_t sign = 0;
  double threshold = 0.0;
  std::time_t iterationStart = std::time(nullptr);
  for (std::int32_t t = 1; t <= nIterations; ++t)
  {
    double accuracy = -1.0;
    for (std::size_t f = 0; f < features; ++f)
    {
      for (std::size_t j = 0; j < n; ++j)
      {
        const std::int32_t s = sortedIndex[f * n + j];
        nodes[j] = { samples[f * n + static_cast<std::size_t>(s)], labels[s], weights[static_cast<std::size_t>(s)] };
      }
      mend::weakLearner learner{};
      mend::weakClassifier(nodes.data(), nSamples, learner);
      // Strictly greater: on equal accuracies the lower feature index stays.
      if (learner.accuracy > accuracy)
      {
        featureID = static_cast<std::int32_t>(f);
        sign = learner.sign;
        threshold = learner.threshold;
        accuracy = learner.accuracy;
      }
    }
    // An accuracy of 1 would make the quotient divide by zero. An accuracy of 0.75 gives alpha =
    // 0.5 * ln 3, about 0.549.
    const double alphaAccuracy = std::min(accuracy, 1.0 - mend::accuracyMargin);
    const double alpha = 0.5 * std::log(alphaAccuracy / (1.0 - alphaAccuracy));

    const double * featureValues = samples + static_cast<std::size_t>(featureID) * n;
    double trainingError = 0.0;
    double weightedError = 1.0;
    double weightSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      const double value = featureValues[i];
      double h;
      if (sign == 1)
      {
        h = value > threshold ? 1.0 : -1.0;
      }
      else
      {
        h = value <= threshold ? 1.0 : -1.0;
      }
      const double c = h == labels[i] ? 1.0 : 0.0;
      scores[i] = scores[i] + alpha * h;
      // A score of exactly 0 is not counted as an error.
      if (scores[i] * labels[i] < 0)
      {
        trainingError += 1.0;
      }
      // Must use the weight from before the update below. With four weights of 0.25 and three
      // correct predictions, 1 falls to 0.25.
      weightedError = weightedError - weights[i] * c;
      // Correct samples shrink by exp(-alpha) and wrong ones grow by exp(alpha). In the same
      // example 0.25 becomes about 0.144 or 0.433.
      weights[i] = weights[i] * std::exp(-alpha * labels[i] * h);
      weightSum += weights[i];
    }
    out << "weighted error: " << 1.0 - accuracy << ":" << weightedError << std::endl;
    for (std::size_t i = 0; i < n; ++i)
    {
      // Restores a sum of 1, which the next weightedError starts from; the example ends at 1/6 for
      // each correct sample and 1/2 for the wrong one.
      weights[i] /= weightSum;
    }
    const std::time_t now = std::time(nullptr);
    const double errorRatio = trainingError / nSamples;
    out << "iter" << t << "  trainingError:" << trainingError << "  errorRatio:" << errorRatio
        << "  error(randomGuess):" << randomGuessError << "  featureID:" << featureID << "  alpha:" << alpha
        << "  sign:" << sign << "  threshold:" << threshold
        << "  time(s): " << static_cast<std::int64_t>(now - iterationStart) << std::endl;
    iterationStart = now;

    char record[256];
    const int length = std::snprintf(record,
                                     sizeof(record),
                                     "%d %g %g %d %d %g %g\n",
                                     t,
                                     alpha,
                                     weightedError,
                                     featureID,
                                     sign,
                                     threshold,
                                     errorRatio);
    // The record keeps six significant digits of each real number, while scores and trace keep
    // full doubles.
    file.write(record, length);
    file.flush();
    trace.errorRatios.push_back(errorRatio);
  }
  file.close();
  // Stream failures persist, so this one check also catches a write that failed in an earlier
  // iteration.
  if (file.fail())
  {
    throw mend::MendError("plainAdaBoostTrain: cannot write '" + fileName + "'");
  }
  trace.weights = weights;
  trace.scores = scores;
  return trace;
}

} // namespace mendReference
