// The boosting trainer: discrete AdaBoost over decision stumps, one record of
// the weak-learner file per iteration.
#include "boost/trainer.h"

#include "common/mendError.h"
#include "common/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mend
{

bool
operator<(const node & a, const node & b)
{
  return a.value < b.value;
}

bool
compare(const node & a, const node & b)
{
  return a.value < b.value;
}

namespace
{

std::uint64_t
bitsOf(double value)
{
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

double
doubleOf(std::uint64_t bits)
{
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

/// The weight of a positive node, +0.0 for any other.
double
keepIfPositive(const node & n)
{
  const std::uint64_t keep = 0 - static_cast<std::uint64_t>(n.label == 1);
  return doubleOf(bitsOf(n.weight) & keep);
}

/// Minus the weight of a positive node, the weight of any other.
double
negateIfPositive(const node & n)
{
  const std::uint64_t signBit = static_cast<std::uint64_t>(n.label == 1) << 63;
  return doubleOf(bitsOf(n.weight) ^ signBit);
}

} // namespace

void
weakClassifier(const node * nodes, std::int32_t count, weakLearner & learner)
{
  if (count < 1)
  {
    throw MendError("weakClassifier needs at least one node, got " + std::to_string(count));
  }
  // Summed in node order from 0.0: near-ties between thresholds are decided by
  // these bits, so the order is part of the result.
  // Adding +0.0 for a negative node leaves s unchanged bit for bit (s starts
  // at +0.0 and the weights are not negative), and s + (-w) is s - w exactly:
  // the bit masks only spare a branch on labels no processor can predict.
  double s = 0.0;
  for (std::int32_t i = 0; i < count; ++i)
  {
    s += keepIfPositive(nodes[i]);
  }
  double threshold = nodes[0].value - 0.001;
  std::int32_t sign;
  double best;
  // Equal halves go to sign +1.
  if (s >= 1.0 - s)
  {
    sign = 1;
    best = s;
  }
  else
  {
    sign = -1;
    best = 1.0 - s;
  }
  for (std::int32_t i = 0; i < count; ++i)
  {
    s += negateIfPositive(nodes[i]);
    // A threshold between two equal values would split samples the stump
    // cannot tell apart.
    if (i + 1 < count && nodes[i + 1].value == nodes[i].value)
    {
      continue;
    }
    // Only a strictly better candidate replaces the earlier one, and sign +1 is
    // looked at first, so sign -1 must beat the best as just updated.
    if (s > best)
    {
      best = s;
      sign = 1;
      threshold = nodes[i].value;
    }
    if (1.0 - s > best)
    {
      best = 1.0 - s;
      sign = -1;
      threshold = nodes[i].value;
    }
  }
  learner.accuracy = best;
  learner.sign = sign;
  learner.threshold = threshold;
}

void
transpose(double * first, double * last, std::int64_t columns)
{
  const std::int64_t count = last - first;
  if (count < 0 || columns < 1 || count % columns != 0)
  {
    throw MendError("transpose: " + std::to_string(count) + " elements do not form a matrix of " +
                    std::to_string(columns) + " columns");
  }
  // The first and last element never move; nothing else is left to do.
  if (count < 3)
  {
    return;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(count);
  const std::uint64_t rows = n / static_cast<std::uint64_t>(columns);
  const std::uint64_t modulus = n - 1;
  // (a * rows) fits in 64 bits for every matrix of fewer than about 4e9
  // elements; beyond that the product is formed in 128 bits.
  const bool wideProduct = rows != 0 && modulus > std::numeric_limits<std::uint64_t>::max() / rows;
  const auto destination = [&](std::uint64_t a) -> std::uint64_t
  {
    if (a == modulus)
    {
      return modulus;
    }
    if (wideProduct)
    {
      return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * rows % modulus);
    }
    return a * rows % modulus;
  };
  std::vector<bool> visited(n, false);
  for (std::uint64_t start = 1; start < n; ++start)
  {
    if (visited[start])
    {
      continue;
    }
    double carried = first[start];
    std::uint64_t a = start;
    do
    {
      const std::uint64_t next = destination(a);
      std::swap(carried, first[next]);
      visited[next] = true;
      a = next;
    } while (a != start);
  }
}

namespace
{

using trainerDetail::stumpSearch;
using trainerDetail::trainingTrace;

void
printOneClassMessage(std::ostream & out)
{
  out << "Errors in AdaBoostTrain!" << std::endl;
  out << "All training samples are from one class!" << std::endl;
  out << "This error was produced either because the initial segmentation produced by the" << std::endl;
  out << "host segmentation algorithm does not contain this label or because the initial" << std::endl;
  out << "are too far away from the manually labeled regions." << std::endl;
  out << "For the first case, our current algorithm can not recover errors for this target." << std::endl;
  out << "But we still should be able to recover errors for other labeles." << std::endl;
  out << "For the second case, use a larger dilation radius should fix this problem." << std::endl;
}

/// The stump's vote; a NaN value fails both comparisons and votes -1.
double
predict(std::int32_t sign, double threshold, double value)
{
  if (sign == 1)
  {
    return value > threshold ? 1.0 : -1.0;
  }
  return value <= threshold ? 1.0 : -1.0;
}

/// The chunks of the parallel passes: one per thread, each with its own
/// buffer, so the work arrays are allocated once per call. Features cost the
/// same, so equal shares balance.
std::size_t
parallelBlockCount(std::int32_t nFeatures, stumpSearch search)
{
  if (search == stumpSearch::sequential)
  {
    return 1;
  }
  return std::min<std::size_t>(static_cast<std::size_t>(nFeatures), parallelThreadCount());
}

std::size_t
blockBegin(std::size_t block, std::size_t blocks, std::int32_t nFeatures)
{
  return static_cast<std::size_t>(nFeatures) * block / blocks;
}

/// Row f holds the samples in ascending order of feature f, equal values in
/// ascending sample index. The (value, index) pairs are all distinct, so the
/// sorted order is unique and the rows do not depend on who sorts them.
std::vector<std::int32_t>
buildSortedIndexTable(const double * values, std::int32_t nSamples, std::int32_t nFeatures, stumpSearch search)
{
  const std::size_t n = static_cast<std::size_t>(nSamples);
  std::vector<std::int32_t> table(n * static_cast<std::size_t>(nFeatures));
  const auto sortFeature = [&](std::size_t f, std::vector<std::pair<double, std::int32_t>> & pairs)
  {
    const double * row = values + f * n;
    for (std::size_t s = 0; s < n; ++s)
    {
      pairs[s] = { row[s], static_cast<std::int32_t>(s) };
    }
    std::sort(pairs.begin(), pairs.end());
    std::int32_t * out = table.data() + f * n;
    for (std::size_t s = 0; s < n; ++s)
    {
      out[s] = pairs[s].second;
    }
  };
  const std::size_t blocks = parallelBlockCount(nFeatures, search);
  std::vector<std::vector<std::pair<double, std::int32_t>>> buffers(blocks,
                                                                    std::vector<std::pair<double, std::int32_t>>(n));
  if (search == stumpSearch::sequential)
  {
    for (std::size_t f = 0; f < static_cast<std::size_t>(nFeatures); ++f)
    {
      sortFeature(f, buffers[0]);
    }
    return table;
  }
  parallelChunks(
    blocks,
    [&](std::size_t firstBlock, std::size_t lastBlock)
    {
      for (std::size_t block = firstBlock; block < lastBlock; ++block)
      {
        for (std::size_t f = blockBegin(block, blocks, nFeatures); f < blockBegin(block + 1, blocks, nFeatures); ++f)
        {
          sortFeature(f, buffers[block]);
        }
      }
    });
  return table;
}

/// What one training call works on; everything is allocated once per call.
struct trainingData
{
  const double * values = nullptr; // feature-major
  const std::int32_t * labels = nullptr;
  std::int32_t nSamples = 0;
  std::int32_t nFeatures = 0;
  std::vector<std::int32_t> sortedIndex;
  std::vector<double> weights;
};

void
fillNodes(const trainingData & data, std::size_t feature, node * nodes)
{
  const std::size_t n = static_cast<std::size_t>(data.nSamples);
  const double * row = data.values + feature * n;
  const std::int32_t * order = data.sortedIndex.data() + feature * n;
  for (std::size_t j = 0; j < n; ++j)
  {
    const std::int32_t s = order[j];
    nodes[j] = { row[s], data.labels[s], data.weights[s] };
  }
}

struct chosenStump
{
  std::int32_t featureID = -1;
  std::int32_t sign = 0;
  double threshold = 0.0;
  double accuracy = -1.0;
};

/// Keeps a feature only when strictly better, so among equal accuracies the
/// lowest feature index wins, as long as features are offered in index order.
void
offer(chosenStump & chosen, std::int32_t feature, const weakLearner & learner)
{
  if (learner.accuracy > chosen.accuracy)
  {
    chosen.featureID = feature;
    chosen.sign = learner.sign;
    chosen.threshold = learner.threshold;
    chosen.accuracy = learner.accuracy;
  }
}

/// The plain rule: one node array, the features in index order.
void
selectStumpSequential(const trainingData & data, std::vector<node> & nodes, chosenStump & chosen)
{
  chosen.accuracy = -1.0;
  for (std::int32_t f = 0; f < data.nFeatures; ++f)
  {
    fillNodes(data, static_cast<std::size_t>(f), nodes.data());
    weakLearner learner{};
    weakClassifier(nodes.data(), data.nSamples, learner);
    offer(chosen, f, learner);
  }
}

/// The features are searched independently, then offered in index order, so
/// the choice is the one of the plain rule bit for bit.
void
selectStumpParallel(const trainingData & data,
                    std::vector<std::vector<node>> & nodeBuffers,
                    std::vector<weakLearner> & perFeature,
                    chosenStump & chosen)
{
  const std::size_t blocks = nodeBuffers.size();
  parallelChunks(blocks,
                 [&](std::size_t firstBlock, std::size_t lastBlock)
                 {
                   for (std::size_t block = firstBlock; block < lastBlock; ++block)
                   {
                     node * nodes = nodeBuffers[block].data();
                     for (std::size_t f = blockBegin(block, blocks, data.nFeatures);
                          f < blockBegin(block + 1, blocks, data.nFeatures);
                          ++f)
                     {
                       fillNodes(data, f, nodes);
                       weakClassifier(nodes, data.nSamples, perFeature[f]);
                     }
                   }
                 });
  chosen.accuracy = -1.0;
  for (std::int32_t f = 0; f < data.nFeatures; ++f)
  {
    offer(chosen, f, perFeature[static_cast<std::size_t>(f)]);
  }
}

/// Index of the first sample (then feature) whose value is not finite, in
/// the feature-major matrix; false when all are finite.
bool
findNonFinite(const double * values,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t & sample,
              std::int32_t & feature)
{
  bool found = false;
  const std::size_t n = static_cast<std::size_t>(nSamples);
  for (std::int32_t f = 0; f < nFeatures; ++f)
  {
    const double * row = values + static_cast<std::size_t>(f) * n;
    // A later feature can only name an earlier sample.
    const std::size_t end = found ? static_cast<std::size_t>(sample) : n;
    for (std::size_t s = 0; s < end; ++s)
    {
      if (!std::isfinite(row[s]))
      {
        found = true;
        sample = static_cast<std::int32_t>(s);
        feature = f;
        break;
      }
    }
  }
  return found;
}

bool
writeRecord(std::ofstream & file,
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
  return file.good();
}

} // namespace

namespace trainerDetail
{

std::int32_t
adaBoostTrainWith(double * samples,
                  const std::int32_t * labels,
                  std::int32_t nSamples,
                  std::int32_t nFeatures,
                  std::int32_t nIterations,
                  const char * fileName,
                  std::ostream & out,
                  stumpSearch search,
                  trainingTrace * trace)
{
  if (nSamples < 1 || nFeatures < 1)
  {
    out << "AdaBoostTrain: cannot train on " << nSamples << " samples of " << nFeatures
        << " features: both counts must be at least 1" << std::endl;
    return -1;
  }
  if (samples == nullptr || labels == nullptr || fileName == nullptr)
  {
    out << "AdaBoostTrain: the sample matrix, the class labels and the file name must all be given" << std::endl;
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(nSamples);
  const std::size_t elements = n * static_cast<std::size_t>(nFeatures);
  transpose(samples, samples + elements, nFeatures);

  // A NaN breaks the strict weak order the sort relies on, and an infinite
  // value can become an infinite threshold that the model file cannot hold.
  std::int32_t badSample = 0;
  std::int32_t badFeature = 0;
  if (findNonFinite(samples, nSamples, nFeatures, badSample, badFeature))
  {
    out << "AdaBoostTrain: sample " << badSample << " has the value "
        << samples[static_cast<std::size_t>(badFeature) * n + static_cast<std::size_t>(badSample)] << " for feature "
        << badFeature << ": every sample value must be a finite number" << std::endl;
    return -1;
  }

  trainingData data;
  data.values = samples;
  data.labels = labels;
  data.nSamples = nSamples;
  data.nFeatures = nFeatures;
  data.weights.assign(n, 1.0 / nSamples);
  std::vector<double> scores(n, 0.0);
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
    printOneClassMessage(out);
    return -1;
  }

  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  if (!file.is_open())
  {
    out << "AdaBoostTrain: cannot create the weak-learner file '" << fileName << "'" << std::endl;
    return -1;
  }
  // A model cut short must not pass for a complete one: the partial file goes,
  // unless the name is not a plain file of ours (a device, a pipe).
  const auto writeFailed = [&]()
  {
    out << "AdaBoostTrain: cannot write the weak-learner file '" << fileName << "'" << std::endl;
    file.close();
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(fileName, ignored)))
    {
      std::filesystem::remove(fileName, ignored);
    }
    return -1;
  };

  data.sortedIndex = buildSortedIndexTable(samples, nSamples, nFeatures, search);
  out << nSamples << " " << nFeatures << " " << nIterations << " " << fileName << std::endl;

  std::vector<node> nodes;
  std::vector<std::vector<node>> nodeBuffers;
  std::vector<weakLearner> perFeature;
  if (search == stumpSearch::sequential)
  {
    nodes.resize(n);
  }
  else
  {
    nodeBuffers.assign(parallelBlockCount(nFeatures, search), std::vector<node>(n));
    perFeature.resize(static_cast<std::size_t>(nFeatures));
  }

  chosenStump chosen;
  std::time_t iterationStart = std::time(nullptr);
  for (std::int32_t t = 1; t <= nIterations; ++t)
  {
    if (search == stumpSearch::sequential)
    {
      selectStumpSequential(data, nodes, chosen);
    }
    else
    {
      selectStumpParallel(data, nodeBuffers, perFeature, chosen);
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

    const double * featureValues = samples + static_cast<std::size_t>(chosen.featureID) * n;
    double trainingError = 0.0;
    double weightedError = 1.0;
    double weightSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      const double h = predict(chosen.sign, chosen.threshold, featureValues[i]);
      const double c = h == labels[i] ? 1.0 : 0.0;
      scores[i] = scores[i] + alpha * h;
      // A score of exactly 0 counts as right.
      if (scores[i] * labels[i] < 0)
      {
        trainingError += 1.0;
      }
      weightedError = weightedError - data.weights[i] * c;
      data.weights[i] = data.weights[i] * std::exp(-alpha * labels[i] * h);
      weightSum += data.weights[i];
    }
    out << "weighted error: " << 1.0 - chosen.accuracy << ":" << weightedError << std::endl;
    for (std::size_t i = 0; i < n; ++i)
    {
      data.weights[i] /= weightSum;
    }

    const std::time_t now = std::time(nullptr);
    const double errorRatio = trainingError / nSamples;
    out << "iter" << t << "  trainingError:" << trainingError << "  errorRatio:" << errorRatio
        << "  error(randomGuess):" << randomGuessError << "  featureID:" << chosen.featureID << "  alpha:" << alpha
        << "  sign:" << chosen.sign << "  threshold:" << chosen.threshold
        << "  time(s): " << static_cast<std::int64_t>(now - iterationStart) << std::endl;
    iterationStart = now;

    if (!writeRecord(file, t, alpha, weightedError, chosen.featureID, chosen.sign, chosen.threshold, errorRatio))
    {
      return writeFailed();
    }
  }
  file.close();
  if (file.fail())
  {
    return writeFailed();
  }
  if (trace != nullptr)
  {
    trace->weights = data.weights;
    trace->scores = scores;
  }
  return 0;
}

} // namespace trainerDetail

std::int32_t
AdaBoostTrain(double * samples,
              const std::int32_t * labels,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t nIterations,
              const char * fileName)
{
  return AdaBoostTrain(samples, labels, nSamples, nFeatures, nIterations, fileName, std::cout);
}

std::int32_t
AdaBoostTrain(double * samples,
              const std::int32_t * labels,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t nIterations,
              const char * fileName,
              std::ostream & out)
{
  return trainerDetail::adaBoostTrainWith(
    samples, labels, nSamples, nFeatures, nIterations, fileName, out, trainerDetail::stumpSearch::parallel);
}

} // namespace mend
