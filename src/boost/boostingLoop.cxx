// The boosting loop over the sorted streams, one record of the weak-learner
// file per iteration.
#include "boost/boostingLoop.h"

#include "boost/doubleBits.h"
#include "boost/stumpChoice.h"
#include "boost/stumpScan.h"
#include "common/hugePages.h"
#include "common/mendError.h"
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace mend
{

namespace
{

/// Index of the first sample (then feature) whose value is not finite;
/// false when all are finite.
bool
findNonFinite(const columnSource & source, std::int32_t & sample, std::int32_t & feature)
{
  const std::size_t n = source.nSamples;
  const std::size_t features = source.nFeatures;
  // Per feature, the first bad sample, or none.
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> firstBad(features, none);
  parallelChunks(features,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t f = first; f < last; ++f)
                   {
                     const double * column = source.column(f);
                     for (std::size_t i = 0; i < n; ++i)
                     {
                       if (!std::isfinite(column[i]))
                       {
                         firstBad[f] = i;
                         break;
                       }
                     }
                   }
                 });
  bool found = false;
  for (std::size_t f = 0; f < features; ++f)
  {
    if (firstBad[f] != none && (!found || firstBad[f] < static_cast<std::size_t>(sample)))
    {
      found = true;
      sample = static_cast<std::int32_t>(firstBad[f]);
      feature = static_cast<std::int32_t>(f);
    }
  }
  return found;
}

void
writeRecord(std::ofstream & file,
            const std::string & shownName,
            std::int32_t t,
            double alpha,
            double weightedError,
            std::int32_t featureID,
            std::int32_t sign,
            double threshold,
            double errorRatio)
{
  char record[256];
  const int length = std::snprintf(
    record, sizeof(record), "%d %g %g %d %d %g %g\n", t, alpha, weightedError, featureID, sign, threshold, errorRatio);
  file.write(record, length);
  file.flush();
  if (!file.good())
  {
    throw MendError("cannot write the weak-learner file '" + shownName + "'");
  }
}

} // namespace

trainingTrace
runBoostingLoop(const columnSource & source,
                const std::int32_t * labels,
                std::int32_t nIterations,
                const std::string & fileName,
                std::ostream & out,
                const trainerSettings & settings)
{
  const std::string & shownName = settings.shownName.empty() ? fileName : settings.shownName;
  const std::size_t n = source.nSamples;
  const std::size_t features = source.nFeatures;
  const std::int32_t nSamples = static_cast<std::int32_t>(n);
  const std::int32_t nFeatures = static_cast<std::int32_t>(features);

  // A NaN has no place in the sorted order, and an infinite value can become
  // an infinite threshold that the model file cannot hold.
  std::int32_t badSample = 0;
  std::int32_t badFeature = 0;
  if (findNonFinite(source, badSample, badFeature))
  {
    std::ostringstream text;
    text << "sample " << badSample << " has the value "
         << source.column(static_cast<std::size_t>(badFeature))[static_cast<std::size_t>(badSample)] << " for feature "
         << badFeature << ": every sample value must be a finite number";
    throw MendError(text.str());
  }

  std::int32_t positives = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    if (labels[i] == 1)
    {
      ++positives;
    }
  }
  const double randomGuessError = static_cast<double>(std::min(positives, nSamples - positives)) / nSamples;
  if (randomGuessError == 0.0)
  {
    throw oneClassError();
  }

  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  if (!file.is_open())
  {
    throw MendError("cannot create the weak-learner file '" + shownName + "'");
  }

  // Columns that go once sorted leave the positive samples' own streams out:
  // they would cost more memory than the columns leave behind.
  const bool positiveStreams = !source.releases();
  const sortedStreams streams = buildSortedStreams(source, labels, positiveStreams);
  out << nSamples << " " << nFeatures << " " << nIterations << " " << shownName << std::endl;

  const stumpScan::scanFunction scan = stumpScan::scanOf(settings.width);
  // The screen saves a part of every group's scan, even where the weights
  // fit the core's cache; the few features it leaves are then scanned lane by
  // lane, a thread each (whole-brain label 3, 29 groups, 20 iterations: 0.72
  // s an iteration on one thread, 0.147 s on 13 against 0.156 s unscreened).
  // Where most groups go on to the exact scan all the same (features tied in
  // numbers), the automatic choice scans exactly for a while before it tries
  // again.
  const bool screening = settings.screening != stumpScreening::off;
  const stumpScan::screenFunction screen = screening ? stumpScan::screenOf(settings.width) : nullptr;
  std::unique_ptr<screenWeights> floats;
  if (screening)
  {
    floats = std::make_unique<screenWeights>(n, positiveStreams ? streams.p : 0);
  }
  constexpr std::int32_t unscreenedRun = 16;
  std::int32_t unscreenedUntil = 0;
  searchCounts counts;
  std::vector<stumpScan::groupResult> results(streams.groups);
  std::vector<double> weights(n, 1.0 / nSamples);
  std::vector<double> scores(n, 0.0);
  // Every scan reads these at random places, from every thread.
  hugePageArray signedWeights(n);
  hugePageArray positiveWeights(positiveStreams ? streams.p : 0);
  std::vector<std::uint8_t> above(n);
  // Per sample, what the iteration's weighted error loses by it, so that the
  // loops over the samples run in parallel and only the two sums stay in
  // sample order.
  std::vector<double> rightWeights(n);
  trainingTrace trace;
  trace.errorRatios.reserve(static_cast<std::size_t>(std::max(nIterations, 0)));
  trace.candidates.reserve(static_cast<std::size_t>(std::max(nIterations, 0)));
  trace.exactGroups.reserve(static_cast<std::size_t>(std::max(nIterations, 0)));
  trace.exactLanes.reserve(static_cast<std::size_t>(std::max(nIterations, 0)));

  chosenStump chosen;
  std::time_t iterationStart = std::time(nullptr);
  for (std::int32_t t = 1; t <= nIterations; ++t)
  {
    // The weights as the scan adds them: minus the weight of a positive sample.
    parallelChunks(n,
                   settings.samplesPerChunk,
                   [&](std::size_t first, std::size_t last)
                   {
                     for (std::size_t i = first; i < last; ++i)
                     {
                       const std::uint64_t signBit = static_cast<std::uint64_t>(labels[i] == 1) << 63;
                       signedWeights[i] = doubleOf(bitsOf(weights[i]) ^ signBit);
                     }
                   });
    if (positiveStreams)
    {
      for (std::size_t i = 0, r = 0; i < n; ++i)
      {
        if (labels[i] == 1)
        {
          positiveWeights[r++] = weights[i];
        }
      }
    }
    selectStump(streams,
                features,
                signedWeights.data(),
                positiveWeights.data(),
                scan,
                t > unscreenedUntil ? screen : nullptr,
                floats.get(),
                settings.gatherAhead,
                settings.samplesPerChunk,
                results,
                chosen,
                counts);
    trace.candidates.push_back(counts.candidates);
    trace.exactGroups.push_back(counts.exactGroups);
    trace.exactLanes.push_back(counts.exactLanes);
    if (settings.screening == stumpScreening::automatic && t > unscreenedUntil &&
        2 * counts.exactGroups > streams.groups)
    {
      unscreenedUntil = t + unscreenedRun;
    }

    // A stump that separates the weighted samples (or does so but for rounding:
    // the running sums can land a few ulps above 1) would get an infinite or
    // undefined alpha. Below the margin, 1 - accuracy is no more than the
    // rounding noise of the weight sums over a million samples, so capping
    // there changes no ordinary stump. The cap bounds alpha by about 11.5: every
    // factor exp(-alpha * label * h) then lies in [1e-5, 1e5], the weights stay
    // finite and, summing to 1 before the update, sum to at least 1e-5 after it.
    const double alphaAccuracy = std::min(chosen.accuracy, 1.0 - accuracyMargin);
    const double alpha = 0.5 * std::log(alphaAccuracy / (1.0 - alphaAccuracy));
    // For labels +1 and -1 the exponent -alpha * label * h is exactly -alpha
    // or alpha, so two calls of exp give every factor.
    const double factorRight = std::exp(-alpha * 1 * 1.0);
    const double factorWrong = std::exp(-alpha * 1 * -1.0);

    // The stump votes +1 above its threshold with sign +1, at or below it
    // with sign -1.
    markAbove(streams, chosen, settings.samplesPerChunk, above);
    const bool upVotesPlus = chosen.sign == 1;
    // The wrong samples are counted per chunk: a whole number, which adding
    // 1.0 per sample gives exactly in any order.
    std::atomic<std::size_t> wrongSamples{ 0 };
    parallelChunks(n,
                   settings.samplesPerChunk,
                   [&](std::size_t first, std::size_t last)
                   {
                     std::size_t wrong = 0;
                     for (std::size_t i = first; i < last; ++i)
                     {
                       const double h = (above[i] != 0) == upVotesPlus ? 1.0 : -1.0;
                       const double c = h == labels[i] ? 1.0 : 0.0;
                       scores[i] = scores[i] + alpha * h;
                       // A score of exactly 0 counts as right.
                       if (scores[i] * labels[i] < 0)
                       {
                         ++wrong;
                       }
                       rightWeights[i] = weights[i] * c;
                       const double factor = labels[i] == 1 || labels[i] == -1
                                               ? (labels[i] * h > 0 ? factorRight : factorWrong)
                                               : std::exp(-alpha * labels[i] * h);
                       weights[i] = weights[i] * factor;
                     }
                     wrongSamples += wrong;
                   });
    const double trainingError = static_cast<double>(wrongSamples.load());
    double weightedError = 1.0;
    double weightSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      weightedError = weightedError - rightWeights[i];
      weightSum += weights[i];
    }
    out << "weighted error: " << 1.0 - chosen.accuracy << ":" << weightedError << std::endl;
    parallelChunks(n,
                   settings.samplesPerChunk,
                   [&](std::size_t first, std::size_t last)
                   {
                     for (std::size_t i = first; i < last; ++i)
                     {
                       weights[i] /= weightSum;
                     }
                   });

    const std::time_t now = std::time(nullptr);
    const double errorRatio = trainingError / nSamples;
    out << "iter" << t << "  trainingError:" << trainingError << "  errorRatio:" << errorRatio
        << "  error(randomGuess):" << randomGuessError << "  featureID:" << chosen.featureID << "  alpha:" << alpha
        << "  sign:" << chosen.sign << "  threshold:" << chosen.threshold
        << "  time(s): " << static_cast<std::int64_t>(now - iterationStart) << std::endl;
    iterationStart = now;

    writeRecord(file, shownName, t, alpha, weightedError, chosen.featureID, chosen.sign, chosen.threshold, errorRatio);
    trace.errorRatios.push_back(errorRatio);
    if (settings.onIteration)
    {
      settings.onIteration(t, errorRatio);
    }
  }
  file.close();
  if (file.fail())
  {
    throw MendError("cannot write the weak-learner file '" + shownName + "'");
  }
  trace.weights = std::move(weights);
  trace.scores = std::move(scores);
  return trace;
}

} // namespace mend
