// Sorting the features into the streams the stump scan reads: a radix sort per
// feature, in parallel, each feature's column freed once sorted when the
// caller hands the columns over.
#include "boost/sortedStreams.h"

#include "boost/doubleBits.h"
#include "common/parallel.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace mend
{

namespace
{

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

} // namespace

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

} // namespace mend
