// The boosting trainer: discrete AdaBoost over decision stumps, one record of
// the weak-learner file per iteration. The features are sorted once into
// streams of sample indices that the stump scan reads feature group by group.
#include "boost/trainer.h"

#include "boost/stumpScan.h"
#include "common/completeFile.h"
#include "common/hugePages.h"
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
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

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

using trainerDetail::oneClassError;
using trainerDetail::scanWidth;
using trainerDetail::trainerSettings;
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

/// Sample-major to feature-major. Through a second matrix in cache-sized
/// tiles when one fits in memory, otherwise in place with `transpose`; the
/// values end up the same either way.
void
transposeToFeatureMajor(double * samples, std::size_t nSamples, std::size_t nFeatures)
{
  const std::size_t elements = nSamples * nFeatures;
  // "Fits" means half of the memory that is free now: the system would
  // rather promise more than it has than refuse the allocation.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const bool fits =
    pages > 0 && pageSize > 0 &&
    elements * sizeof(double) <= static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2;
  std::unique_ptr<double[]> copy(fits ? new (std::nothrow) double[elements] : nullptr);
  if (!copy)
  {
    transpose(samples, samples + elements, static_cast<std::int64_t>(nFeatures));
    return;
  }
  constexpr std::size_t tile = 32;
  const std::size_t featureTiles = (nFeatures + tile - 1) / tile;
  const std::size_t sampleTiles = (nSamples + tile - 1) / tile;
  parallelChunks(featureTiles * sampleTiles,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t t = first; t < last; ++t)
                   {
                     const std::size_t f0 = (t % featureTiles) * tile;
                     const std::size_t s0 = (t / featureTiles) * tile;
                     const std::size_t f1 = std::min(f0 + tile, nFeatures);
                     const std::size_t s1 = std::min(s0 + tile, nSamples);
                     for (std::size_t f = f0; f < f1; ++f)
                     {
                       for (std::size_t s = s0; s < s1; ++s)
                       {
                         copy[f * nSamples + s] = samples[s * nFeatures + f];
                       }
                     }
                   }
                 });
  constexpr std::size_t block = std::size_t(1) << 16;
  parallelChunks((elements + block - 1) / block,
                 [&](std::size_t first, std::size_t last)
                 {
                   const std::size_t begin = first * block;
                   const std::size_t end = std::min(last * block, elements);
                   std::memcpy(samples + begin, copy.get() + begin, (end - begin) * sizeof(double));
                 });
}

/// Where the sorting reads each feature's values: the caller's matrix in
/// feature-major order, kept, or columns owned by the caller and freed here
/// once sorted.
struct columnSource
{
  std::size_t nSamples = 0;
  std::size_t nFeatures = 0;
  const double * matrix = nullptr;
  std::vector<std::unique_ptr<double[]>> * owned = nullptr;

  const double * column(std::size_t feature) const
  {
    return owned != nullptr ? (*owned)[feature].get() : matrix + feature * nSamples;
  }
  bool releases() const { return owned != nullptr; }
  void release(std::size_t feature) const
  {
    if (owned != nullptr)
    {
      (*owned)[feature].reset();
    }
  }
};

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

/// An unsigned key that orders as the finite double does, with -0.0 and +0.0
/// equal (they compare equal, so they keep the order of their sample indices).
std::uint64_t
sortKey(double value)
{
  const std::uint64_t bits = bitsOf(value == 0.0 ? 0.0 : value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
}

/// The work arrays of sorting one feature.
struct sortBuffers
{
  explicit sortBuffers(std::size_t n)
    : keys(n)
    , keysOut(n)
    , order(n)
    , orderOut(n)
  {
  }
  std::vector<std::uint64_t> keys, keysOut;
  std::vector<std::uint32_t> order, orderOut;
};

/// Sorts one feature's samples by value, equal values by sample index: a
/// stable radix sort by bytes from the lowest, which skips the bytes that all
/// keys share. Leaves the sorted keys and sample indices in keys and order.
void
sortFeature(const double * row, std::size_t n, sortBuffers & buffers)
{
  std::uint64_t * keys = buffers.keys.data();
  std::uint64_t * keysOut = buffers.keysOut.data();
  std::uint32_t * order = buffers.order.data();
  std::uint32_t * orderOut = buffers.orderOut.data();
  std::uint32_t counts[8][256] = {};
  for (std::size_t s = 0; s < n; ++s)
  {
    const std::uint64_t key = sortKey(row[s]);
    keys[s] = key;
    order[s] = static_cast<std::uint32_t>(s);
    for (int b = 0; b < 8; ++b)
    {
      ++counts[b][(key >> (8 * b)) & 0xff];
    }
  }
  for (int b = 0; b < 8; ++b)
  {
    const unsigned shift = 8 * static_cast<unsigned>(b);
    if (counts[b][(keys[0] >> shift) & 0xff] == n)
    {
      continue;
    }
    std::uint32_t start[256];
    std::uint32_t sum = 0;
    for (int d = 0; d < 256; ++d)
    {
      start[d] = sum;
      sum += counts[b][d];
    }
    for (std::size_t s = 0; s < n; ++s)
    {
      const std::uint32_t at = start[(keys[s] >> shift) & 0xff]++;
      keysOut[at] = keys[s];
      orderOut[at] = order[s];
    }
    std::swap(keys, keysOut);
    std::swap(order, orderOut);
  }
  if (keys != buffers.keys.data())
  {
    buffers.keys.swap(buffers.keysOut);
    buffers.order.swap(buffers.orderOut);
  }
}

/// Each feature's sorted order as a stream of entries (sample index and
/// "next value equal" flag), groupLanes features interleaved per group; the
/// lanes past the last feature repeat it and are never looked at.
struct sortedStreams
{
  std::size_t n = 0;
  std::size_t groups = 0;
  std::size_t p = 0; ///< positive samples
  std::vector<std::vector<std::uint32_t>> entries;
  /// Per group, the positive samples' ranks in the same orders; none when the
  /// scan walks the whole streams for the positive weights.
  std::vector<std::vector<std::uint32_t>> positiveEntries;
  /// The values, when the columns are gone: per feature the value of each run
  /// of equal values in sorted order, and the runs that end before each block
  /// of runBlock positions. Otherwise the kept matrix, feature-major.
  std::vector<std::vector<double>> runValues;
  std::vector<std::vector<std::uint32_t>> runsBefore;
  const double * matrix = nullptr;

  static constexpr std::size_t runBlock = 4096;

  const std::uint32_t * group(std::size_t g) const { return entries[g].data(); }
  const std::uint32_t * positiveGroup(std::size_t g) const
  {
    return positiveEntries.empty() ? nullptr : positiveEntries[g].data();
  }
  std::uint32_t entryAt(std::size_t feature, std::size_t position) const
  {
    constexpr std::size_t lanes = stumpScan::groupLanes;
    return group(feature / lanes)[position * lanes + feature % lanes];
  }
  std::uint32_t sampleAt(std::size_t feature, std::size_t position) const
  {
    return entryAt(feature, position) & stumpScan::sampleMask;
  }
  /// The value at a sorted position (for ±0.0, that of some sample of its run).
  double valueAt(std::size_t feature, std::size_t position) const
  {
    if (matrix != nullptr)
    {
      return matrix[feature * n + sampleAt(feature, position)];
    }
    const std::size_t block = position / runBlock;
    std::size_t run = runsBefore[feature][block];
    for (std::size_t i = block * runBlock; i < position; ++i)
    {
      run += (entryAt(feature, i) & stumpScan::nextEqualFlag) == 0 ? 1 : 0;
    }
    return runValues[feature][run];
  }
};

/// Sorts feature f into its lane of its group's stream (and the lanes after
/// it, for the last feature), and, when the columns go, makes its run values
/// and frees its column.
void
sortIntoStream(const columnSource & source,
               const std::int32_t * labels,
               const std::vector<std::uint32_t> & rank,
               std::size_t f,
               sortBuffers & buffers,
               sortedStreams & streams)
{
  constexpr std::size_t lanes = stumpScan::groupLanes;
  const std::size_t n = source.nSamples;
  const std::size_t l = f % lanes;
  const double * column = source.column(f);
  sortFeature(column, n, buffers);
  const std::uint64_t * keys = buffers.keys.data();
  const std::uint32_t * order = buffers.order.data();
  std::uint32_t * out = streams.entries[f / lanes].data();
  std::uint32_t * positiveOut = streams.positiveEntries.empty() ? nullptr : streams.positiveEntries[f / lanes].data();
  const std::size_t lastLane = f + 1 == source.nFeatures ? lanes : l + 1;
  std::size_t positive = 0;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    const bool nextEqual = i + 1 < n && keys[i + 1] == keys[i];
    runs += nextEqual ? 0 : 1;
    const std::uint32_t entry = order[i] | (nextEqual ? stumpScan::nextEqualFlag : 0u);
    for (std::size_t k = l; k < lastLane; ++k)
    {
      out[i * lanes + k] = entry;
    }
    if (positiveOut != nullptr && labels[order[i]] == 1)
    {
      for (std::size_t k = l; k < lastLane; ++k)
      {
        positiveOut[positive * lanes + k] = rank[order[i]];
      }
      ++positive;
    }
  }
  if (!source.releases())
  {
    return;
  }
  // The value of a run is that of its last sample, as the threshold at that
  // position would read it from the matrix (equal values differ in bits only
  // as -0.0 and +0.0).
  std::vector<double> & values = streams.runValues[f];
  std::vector<std::uint32_t> & before = streams.runsBefore[f];
  values.reserve(runs);
  before.reserve(n / sortedStreams::runBlock + 1);
  for (std::size_t i = 0; i < n; ++i)
  {
    if (i % sortedStreams::runBlock == 0)
    {
      before.push_back(static_cast<std::uint32_t>(values.size()));
    }
    if (i + 1 == n || keys[i + 1] != keys[i])
    {
      values.push_back(column[order[i]]);
    }
  }
  source.release(f);
}

/// Sorts every feature into its stream. The features are taken in order, so
/// only the few groups of the features under way hold streams beside columns
/// not yet sorted; columns that are released go as soon as they are sorted.
sortedStreams
buildSortedStreams(const columnSource & source, const std::int32_t * labels, bool positiveStreams)
{
  const std::size_t n = source.nSamples;
  const std::size_t nFeatures = source.nFeatures;
  constexpr std::size_t lanes = stumpScan::groupLanes;
  sortedStreams streams;
  streams.n = n;
  streams.groups = (nFeatures + lanes - 1) / lanes;
  streams.matrix = source.releases() ? nullptr : source.matrix;
  // The rank of each positive sample among the positive ones, in index order.
  std::vector<std::uint32_t> rank(positiveStreams ? n : 0, 0);
  for (std::size_t s = 0; s < n; ++s)
  {
    if (labels[s] == 1)
    {
      if (positiveStreams)
      {
        rank[s] = static_cast<std::uint32_t>(streams.p);
      }
      ++streams.p;
    }
  }
  streams.entries.resize(streams.groups);
  streams.positiveEntries.resize(positiveStreams ? streams.groups : 0);
  if (source.releases())
  {
    streams.runValues.resize(nFeatures);
    streams.runsBefore.resize(nFeatures);
  }
  // A group's streams are made by the first of its features to start.
  std::unique_ptr<std::once_flag[]> made(new std::once_flag[streams.groups]);
  const std::size_t workers = std::min<std::size_t>(nFeatures, parallelThreadCount());
  std::vector<std::unique_ptr<sortBuffers>> workerBuffers(workers);
  parallelInOrder(nFeatures,
                  workers,
                  [&](std::size_t f, std::size_t worker)
                  {
                    const std::size_t g = f / lanes;
                    std::call_once(made[g],
                                   [&]
                                   {
                                     streams.entries[g].resize(n * lanes);
                                     if (positiveStreams)
                                     {
                                       streams.positiveEntries[g].resize(streams.p * lanes);
                                     }
                                   });
                    if (!workerBuffers[worker])
                    {
                      workerBuffers[worker].reset(new sortBuffers(n));
                    }
                    sortIntoStream(source, labels, rank, f, *workerBuffers[worker], streams);
                  });
  return streams;
}

struct chosenStump
{
  std::int32_t featureID = -1;
  /// The sorted position of the threshold's value; unused below every value.
  std::size_t position = 0;
  bool belowAll = false;
  std::int32_t sign = 0;
  double threshold = 0.0;
  double accuracy = -1.0;
};

/// The stump of highest accuracy, the lowest feature index among equals: the
/// groups are scanned in parallel, the features then offered in index order.
void
selectStump(const sortedStreams & streams,
            std::size_t nFeatures,
            const double * signedWeights,
            const double * positiveWeights,
            stumpScan::scanFunction scan,
            std::vector<stumpScan::groupResult> & results,
            chosenStump & chosen)
{
  constexpr std::size_t lanes = stumpScan::groupLanes;
  const std::size_t n = streams.n;
  // The array read at random places: the positive weights for the positive
  // streams, else the signed weights (the larger).
  const std::size_t ahead = stumpScan::gatherAheadFor(streams.positiveEntries.empty() ? n : streams.p);
  parallelChunks(streams.groups,
                 [&](std::size_t first, std::size_t last)
                 {
                   std::vector<double> scratch(stumpScan::scratchSize(n));
                   for (std::size_t g = first; g < last; ++g)
                   {
                     const stumpScan::groupInput input{
                       streams.group(g), n, signedWeights, streams.positiveGroup(g), streams.p, positiveWeights, ahead
                     };
                     scan(input, scratch.data(), results[g]);
                   }
                 });
  chosen.accuracy = -1.0;
  for (std::size_t f = 0; f < nFeatures; ++f)
  {
    const stumpScan::groupResult & result = results[f / lanes];
    const double accuracy = result.accuracy[f % lanes];
    if (!(accuracy > chosen.accuracy))
    {
      continue;
    }
    const std::int64_t code = result.code[f % lanes];
    chosen.featureID = static_cast<std::int32_t>(f);
    chosen.accuracy = accuracy;
    chosen.belowAll = code < 0;
    if (code < 0)
    {
      chosen.sign = code == -2 ? 1 : -1;
      chosen.threshold = streams.valueAt(f, 0) - 0.001;
    }
    else
    {
      chosen.sign = (code & 1) != 0 ? -1 : 1;
      chosen.position = static_cast<std::size_t>(code >> 1);
      chosen.threshold = streams.valueAt(f, chosen.position);
    }
  }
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

namespace trainerDetail
{

bool
scanWidthSupported(scanWidth width)
{
  return stumpScan::supported(static_cast<stumpScan::width>(width));
}

} // namespace trainerDetail

namespace
{

/// Which samples lie above the chosen threshold: those from the split position
/// of the feature's sorted order on, one contiguous range.
void
markAbove(const sortedStreams & streams, const chosenStump & chosen, std::vector<std::uint8_t> & above)
{
  const std::size_t f = static_cast<std::size_t>(chosen.featureID);
  const std::size_t n = streams.n;
  std::size_t split = chosen.position + 1;
  if (chosen.belowAll)
  {
    // The threshold lies 0.001 below the smallest value, unless that
    // difference is lost to rounding and it is the smallest value itself.
    split = 0;
    if (!(chosen.threshold < streams.valueAt(f, 0)))
    {
      while (split < n && (streams.entryAt(f, split) & stumpScan::nextEqualFlag) != 0)
      {
        ++split;
      }
      ++split;
    }
  }
  std::fill(above.begin(), above.end(), std::uint8_t(0));
  for (std::size_t i = split; i < n; ++i)
  {
    above[streams.sampleAt(f, i)] = 1;
  }
}

/// The training over sorted streams, whatever holds the matrix.
trainingTrace
trainFromColumns(const columnSource & source,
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

  const stumpScan::scanFunction scan = stumpScan::scanOf(static_cast<stumpScan::width>(settings.width));
  std::vector<stumpScan::groupResult> results(streams.groups);
  std::vector<double> weights(n, 1.0 / nSamples);
  std::vector<double> scores(n, 0.0);
  // Every scan reads these at random places, from every thread.
  hugePageArray signedWeights(n);
  hugePageArray positiveWeights(positiveStreams ? streams.p : 0);
  std::vector<std::uint8_t> above(n);
  trainingTrace trace;
  trace.errorRatios.reserve(static_cast<std::size_t>(std::max(nIterations, 0)));

  chosenStump chosen;
  std::time_t iterationStart = std::time(nullptr);
  for (std::int32_t t = 1; t <= nIterations; ++t)
  {
    // The weights as the scan adds them: minus the weight of a positive sample.
    for (std::size_t i = 0; i < n; ++i)
    {
      const std::uint64_t signBit = static_cast<std::uint64_t>(labels[i] == 1) << 63;
      signedWeights[i] = doubleOf(bitsOf(weights[i]) ^ signBit);
    }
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
    selectStump(streams, features, signedWeights.data(), positiveWeights.data(), scan, results, chosen);

    // A stump that separates the weighted samples (or does so but for rounding:
    // the running sums can land a few ulps above 1) would get an infinite or
    // undefined alpha. Below the margin, 1 - accuracy is no more than the
    // rounding noise of the weight sums over a million samples, so capping
    // there changes no ordinary stump. The cap bounds alpha by about 11.5: every
    // factor exp(-alpha * label * h) then lies in [1e-5, 1e5], the weights stay
    // finite and, summing to 1 before the update, sum to at least 1e-5 after it.
    const double alphaAccuracy = std::min(chosen.accuracy, 1.0 - trainerDetail::accuracyMargin);
    const double alpha = 0.5 * std::log(alphaAccuracy / (1.0 - alphaAccuracy));
    // For labels +1 and -1 the exponent -alpha * label * h is exactly -alpha
    // or alpha, so two calls of exp give every factor.
    const double factorRight = std::exp(-alpha * 1 * 1.0);
    const double factorWrong = std::exp(-alpha * 1 * -1.0);

    // The stump votes +1 above its threshold with sign +1, at or below it
    // with sign -1.
    markAbove(streams, chosen, above);
    const bool upVotesPlus = chosen.sign == 1;
    double trainingError = 0.0;
    double weightedError = 1.0;
    double weightSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      const double h = (above[i] != 0) == upVotesPlus ? 1.0 : -1.0;
      const double c = h == labels[i] ? 1.0 : 0.0;
      scores[i] = scores[i] + alpha * h;
      // A score of exactly 0 counts as right.
      if (scores[i] * labels[i] < 0)
      {
        trainingError += 1.0;
      }
      weightedError = weightedError - weights[i] * c;
      const double factor = labels[i] == 1 || labels[i] == -1 ? (labels[i] * h > 0 ? factorRight : factorWrong)
                                                              : std::exp(-alpha * labels[i] * h);
      weights[i] = weights[i] * factor;
      weightSum += weights[i];
    }
    out << "weighted error: " << 1.0 - chosen.accuracy << ":" << weightedError << std::endl;
    for (std::size_t i = 0; i < n; ++i)
    {
      weights[i] /= weightSum;
    }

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

} // namespace

namespace trainerDetail
{

trainingTrace
trainBoosted(double * samples,
             const std::int32_t * labels,
             std::int32_t nSamples,
             std::int32_t nFeatures,
             std::int32_t nIterations,
             const std::string & fileName,
             std::ostream & out,
             const trainerSettings & settings)
{
  if (nSamples < 1 || nFeatures < 1)
  {
    throw MendError("cannot train on " + std::to_string(nSamples) + " samples of " + std::to_string(nFeatures) +
                    " features: both counts must be at least 1");
  }
  if (samples == nullptr || labels == nullptr)
  {
    throw MendError("the sample matrix, the class labels and the file name must all be given");
  }
  columnSource source;
  source.nSamples = static_cast<std::size_t>(nSamples);
  source.nFeatures = static_cast<std::size_t>(nFeatures);
  source.matrix = samples;
  transposeToFeatureMajor(samples, source.nSamples, source.nFeatures);
  return trainFromColumns(source, labels, nIterations, fileName, out, settings);
}

trainingTrace
trainBoosted(sampleColumns & matrix,
             const std::int32_t * labels,
             std::int32_t nIterations,
             const std::string & fileName,
             std::ostream & out,
             const trainerSettings & settings)
{
  const std::int64_t nSamples = matrix.nSamples;
  const std::int64_t nFeatures = static_cast<std::int64_t>(matrix.columns.size());
  if (nSamples < 1 || nFeatures < 1 || nSamples > std::numeric_limits<std::int32_t>::max() ||
      nFeatures > std::numeric_limits<std::int32_t>::max())
  {
    throw MendError("cannot train on " + std::to_string(nSamples) + " samples of " + std::to_string(nFeatures) +
                    " features: both counts must be at least 1 and at most " +
                    std::to_string(std::numeric_limits<std::int32_t>::max()));
  }
  if (labels == nullptr ||
      std::any_of(matrix.columns.begin(), matrix.columns.end(), [](const auto & column) { return !column; }))
  {
    throw MendError("the sample matrix, the class labels and the file name must all be given");
  }
  columnSource source;
  source.nSamples = static_cast<std::size_t>(nSamples);
  source.nFeatures = static_cast<std::size_t>(nFeatures);
  source.owned = &matrix.columns;
  return trainFromColumns(source, labels, nIterations, fileName, out, settings);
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
  try
  {
    if (fileName == nullptr && nSamples >= 1 && nFeatures >= 1)
    {
      throw MendError("the sample matrix, the class labels and the file name must all be given");
    }
    const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
    trainerSettings settings;
    settings.shownName = name;
    // A plain file, or a name that is still free, is replaced only by a
    // complete model; devices, pipes and links are written as they are.
    std::error_code ignored;
    const auto type = std::filesystem::symlink_status(name, ignored).type();
    if (fileName != nullptr &&
        (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular))
    {
      temporaryFile part(name);
      trainerDetail::trainBoosted(samples, labels, nSamples, nFeatures, nIterations, part.name(), out, settings);
      if (part.tryCommit() != 0)
      {
        throw MendError("cannot write the weak-learner file '" + name + "'");
      }
    }
    else
    {
      trainerDetail::trainBoosted(samples, labels, nSamples, nFeatures, nIterations, name, out, settings);
    }
    return 0;
  }
  catch (const oneClassError &)
  {
    printOneClassMessage(out);
    return -1;
  }
  catch (const MendError & error)
  {
    out << "AdaBoostTrain: " << error.what() << std::endl;
    return -1;
  }
}

} // namespace mend
