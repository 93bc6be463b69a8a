// The gradient-boosted tree trainer. Each feature is cut once into at most
// 256 bins; each level of a tree then sums the gradients and hessians of its
// nodes' samples per bin, one feature's sums by one thread in sample order, so
// that no sum depends on how the features are spread over the threads. Of two
// siblings only the one of fewer samples is summed; the other's sums are its
// parent's less its sibling's, bin by bin, which is as fixed an order.
#include "boost/treeTrainer.h"

#include "boost/treeFile.h"
#include "common/mendError.h"
#include "common/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>

namespace mend
{

namespace
{

struct gradientPair
{
  double g = 0.0;
  double h = 0.0;
};

// Where the binning reads a feature: a sample-major matrix, gathered per
// feature, or the caller's columns, freed once binned.
struct featureSource
{
  std::size_t n = 0;
  std::size_t features = 0;
  const double * rows = nullptr;
  std::vector<std::unique_ptr<double[]>> * columns = nullptr;

  double value(std::size_t sample, std::size_t feature) const
  {
    return rows != nullptr ? rows[sample * features + feature] : (*columns)[feature][sample];
  }
  void release(std::size_t feature) const
  {
    if (columns != nullptr)
    {
      (*columns)[feature].reset();
    }
  }
};

// The features whose bins lie side by side.
constexpr std::size_t groupLanes = 8;

// The most nodes whose sums one pass over the samples makes (2 MB a thread).
constexpr std::size_t slotsPerPass = 64;

// The most open nodes of a level whose sums are kept for the next level's
// subtraction (per group of features, 32 KB a node).
constexpr std::size_t keptLimit = 16;

// The bin upper values of a column from its sorted order, as treeBinUppers
// states them.
std::vector<double>
binUppersOfSorted(const double * column, const std::vector<std::uint32_t> & order, std::size_t bins)
{
  const std::size_t n = order.size();
  const auto value = [&](std::size_t i) { return column[order[i]]; };
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    distinct += i + 1 == n || value(i + 1) != value(i) ? std::size_t{ 1 } : std::size_t{ 0 };
  }
  const std::size_t target = distinct <= bins ? 1 : (n + bins - 1) / bins;
  std::vector<double> uppers;
  std::size_t held = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    ++held;
    const bool runEnds = i + 1 == n || value(i + 1) != value(i);
    // The last bin takes whatever is left, so there are never more than `bins`.
    if (runEnds && (i + 1 == n || (held >= target && uppers.size() + 1 < bins)))
    {
      // -0.0 and +0.0 are one run; either compares the same.
      uppers.push_back(value(i));
      held = 0;
    }
  }
  return uppers;
}

// The samples of a column in ascending order of value: a stable radix sort
// by bytes of an unsigned key that orders as the double does (-0.0 and +0.0
// alike), bytes that every key shares skipped.
struct valueSorter
{
  std::vector<std::uint64_t> keys, keysOut;
  std::vector<std::uint32_t> order, orderOut;

  void sort(const double * column, std::size_t n)
  {
    keys.resize(n);
    keysOut.resize(n);
    order.resize(n);
    orderOut.resize(n);
    std::vector<std::uint32_t> counts(8 * 256, 0);
    for (std::size_t s = 0; s < n; ++s)
    {
      const double v = column[s] == 0.0 ? 0.0 : column[s];
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      const std::uint64_t key = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
      keys[s] = key;
      order[s] = static_cast<std::uint32_t>(s);
      for (unsigned b = 0; b < 8; ++b)
      {
        ++counts[b * 256 + ((key >> (8 * b)) & 0xff)];
      }
    }
    for (unsigned b = 0; b < 8; ++b)
    {
      const std::uint32_t * count = counts.data() + b * 256;
      if (count[(keys[0] >> (8 * b)) & 0xff] == n)
      {
        continue;
      }
      std::uint32_t start[256];
      std::uint32_t sum = 0;
      for (unsigned d = 0; d < 256; ++d)
      {
        start[d] = sum;
        sum += count[d];
      }
      for (std::size_t s = 0; s < n; ++s)
      {
        const std::uint32_t at = start[(keys[s] >> (8 * b)) & 0xff]++;
        keysOut[at] = keys[s];
        orderOut[at] = order[s];
      }
      keys.swap(keysOut);
      order.swap(orderOut);
    }
  }
};

void
checkSettings(const treeSettings & s)
{
  if (s.depth < 0 || s.depth > maxTreeDepth)
  {
    throw MendError("the tree depth is " + std::to_string(s.depth) + ": it must be 0 to " +
                    std::to_string(maxTreeDepth));
  }
  if (s.iterations < 0)
  {
    throw MendError("the tree count is " + std::to_string(s.iterations) + ": it must be 0 or more");
  }
  const auto text = [](double v)
  {
    std::ostringstream shown;
    shown << v;
    return shown.str();
  };
  if (s.bins < 2 || s.bins > static_cast<std::int32_t>(maxTreeBins))
  {
    throw MendError("the bin count is " + std::to_string(s.bins) + ": it must be 2 to " + std::to_string(maxTreeBins));
  }
  if (!(std::isfinite(s.learningRate) && s.learningRate > 0.0))
  {
    throw MendError("the learning rate is " + text(s.learningRate) + ": it must be a finite number above 0");
  }
  if (!(std::isfinite(s.minChildHessian) && s.minChildHessian >= 0.0))
  {
    throw MendError("the minimum child hessian is " + text(s.minChildHessian) +
                    ": it must be a finite number, 0 or more");
  }
  if (!(std::isfinite(s.lambda) && s.lambda >= 0.0))
  {
    throw MendError("lambda is " + text(s.lambda) + ": it must be a finite number, 0 or more");
  }
}

// The first sample (then feature) whose value is not finite, in the words of
// the stump trainer's refusal.
void
refuseNonFinite(const featureSource & source, std::size_t workers)
{
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  std::size_t sample = none;
  std::size_t feature = 0;
  if (source.rows != nullptr)
  {
    // By rows, in the matrix's own order: per block of rows its first bad value.
    constexpr std::size_t rowsPerItem = 4096;
    const std::size_t items = (source.n + rowsPerItem - 1) / rowsPerItem;
    std::vector<std::size_t> firstBad(items, none);
    parallelInOrder(items,
                    workers,
                    [&](std::size_t item, std::size_t)
                    {
                      const std::size_t first = item * rowsPerItem * source.features;
                      const std::size_t last = std::min(source.n, (item + 1) * rowsPerItem) * source.features;
                      for (std::size_t i = first; i < last; ++i)
                      {
                        if (!std::isfinite(source.rows[i]))
                        {
                          firstBad[item] = i;
                          break;
                        }
                      }
                    });
    for (const std::size_t bad : firstBad)
    {
      if (bad != none)
      {
        sample = bad / source.features;
        feature = bad % source.features;
        break;
      }
    }
  }
  else
  {
    std::vector<std::size_t> firstBad(source.features, none);
    parallelInOrder(source.features,
                    workers,
                    [&](std::size_t f, std::size_t)
                    {
                      for (std::size_t s = 0; s < source.n; ++s)
                      {
                        if (!std::isfinite(source.value(s, f)))
                        {
                          firstBad[f] = s;
                          break;
                        }
                      }
                    });
    for (std::size_t f = 0; f < source.features; ++f)
    {
      if (firstBad[f] < sample)
      {
        sample = firstBad[f];
        feature = f;
      }
    }
  }
  if (sample != none)
  {
    std::ostringstream text;
    text << "sample " << sample << " has the value " << source.value(sample, feature) << " for feature " << feature
         << ": every sample value must be a finite number";
    throw MendError(text.str());
  }
}

// The softplus log(1 + e^z), without overflow.
double
softplus(double z)
{
  return std::max(z, 0.0) + std::log1p(std::exp(-std::fabs(z)));
}

// The best split of one node over one feature's bins.
struct splitChoice
{
  double gain = 0.0;
  std::int32_t feature = -1;
  std::int32_t bin = -1;
};

// Scans the bins in order; a later bin must be strictly better, so ties keep
// the lowest threshold. Sides are summed from the bins' own totals, so a side
// without samples has exactly the node's sums and a gain of exactly 0.
splitChoice
bestSplit(const gradientPair * bins, std::size_t nBins, double minChildHessian, double lambda)
{
  double gTotal = 0.0;
  double hTotal = 0.0;
  for (std::size_t b = 0; b < nBins; ++b)
  {
    gTotal += bins[b].g;
    hTotal += bins[b].h;
  }
  const double parent = gTotal * gTotal / (hTotal + lambda);
  splitChoice best;
  double gLeft = 0.0;
  double hLeft = 0.0;
  for (std::size_t b = 0; b + 1 < nBins; ++b)
  {
    gLeft += bins[b].g;
    hLeft += bins[b].h;
    const double gRight = gTotal - gLeft;
    const double hRight = hTotal - hLeft;
    if (!(hLeft >= minChildHessian && hRight >= minChildHessian && hLeft + lambda > 0.0 && hRight + lambda > 0.0))
    {
      continue;
    }
    const double gain = gLeft * gLeft / (hLeft + lambda) + gRight * gRight / (hRight + lambda) - parent;
    if (gain > best.gain)
    {
      best.gain = gain;
      best.bin = static_cast<std::int32_t>(b);
    }
  }
  return best;
}

double
leafValue(const gradientPair & sums, const treeSettings & s)
{
  const double h = sums.h + s.lambda;
  return h > 0.0 ? -(sums.g / h) * s.learningRate : 0.0;
}

treeEnsemble
train(const featureSource & source,
      const std::int32_t * labels,
      const treeSettings & settings,
      std::ostream & out,
      treeTrace * trace)
{
  checkSettings(settings);
  const std::size_t n = source.n;
  const std::size_t features = source.features;
  const std::size_t workers = settings.threads == 0 ? parallelThreadCount() : settings.threads;
  refuseNonFinite(source, workers);

  std::size_t positives = 0;
  for (std::size_t s = 0; s < n; ++s)
  {
    positives += labels[s] == 1 ? 1 : 0;
  }
  if (positives == 0 || positives == n)
  {
    throw oneClassError();
  }

  // Each column is binned and, when the caller's, freed: the bins (one byte a
  // value) and the columns not yet binned are all that is held. The bins of
  // groupLanes features lie side by side per sample, so that one pass over
  // the samples adds each sample to every feature of a group: the additions
  // to one feature's bins are then far apart, and a run of samples in one bin
  // does not make each addition wait for the one before.
  const std::size_t groups = (features + groupLanes - 1) / groupLanes;
  std::vector<std::vector<double>> uppers(features);
  std::vector<std::vector<std::uint8_t>> bins(groups);
  for (std::vector<std::uint8_t> & group : bins)
  {
    group.assign(n * groupLanes, 0);
  }
  {
    // A group's columns at a time: by rows, one pass over the matrix
    // gathers all of them.
    std::vector<std::vector<double>> buffers(workers);
    std::vector<valueSorter> sorters(workers);
    parallelInOrder(groups,
                    workers,
                    [&](std::size_t g, std::size_t worker)
                    {
                      const std::size_t fFirst = g * groupLanes;
                      const std::size_t width = std::min(features, fFirst + groupLanes) - fFirst;
                      std::vector<double> & buffer = buffers[worker];
                      if (source.rows != nullptr)
                      {
                        buffer.resize(n * width);
                        for (std::size_t s = 0; s < n; ++s)
                        {
                          for (std::size_t k = 0; k < width; ++k)
                          {
                            buffer[k * n + s] = source.rows[s * features + fFirst + k];
                          }
                        }
                      }
                      for (std::size_t k = 0; k < width; ++k)
                      {
                        const std::size_t f = fFirst + k;
                        const double * column =
                          source.rows != nullptr ? buffer.data() + k * n : (*source.columns)[f].get();
                        valueSorter & sorter = sorters[worker];
                        sorter.sort(column, n);
                        uppers[f] = binUppersOfSorted(column, sorter.order, static_cast<std::size_t>(settings.bins));
                        const std::vector<double> & upper = uppers[f];
                        std::uint8_t * binsOut = bins[g].data() + k;
                        std::size_t bin = 0;
                        for (const std::uint32_t s : sorter.order)
                        {
                          while (column[s] > upper[bin])
                          {
                            ++bin;
                          }
                          binsOut[static_cast<std::size_t>(s) * groupLanes] = static_cast<std::uint8_t>(bin);
                        }
                        source.release(f);
                      }
                    });
  }
  const auto binOf = [&](std::size_t f, std::size_t s)
  { return bins[f / groupLanes][s * groupLanes + f % groupLanes]; };

  treeEnsemble model;
  model.settings.depth = settings.depth;
  model.settings.learningRate = settings.learningRate;
  model.settings.iterations = settings.iterations;
  model.settings.minChildHessian = settings.minChildHessian;
  model.settings.lambda = settings.lambda;
  model.settings.bins = settings.bins;
  const double share = static_cast<double>(positives) / static_cast<double>(n);
  model.baseScore = std::log(share / (1.0 - share));
  model.trees.reserve(static_cast<std::size_t>(settings.iterations));
  out << n << " " << features << " " << settings.iterations << " trees of depth " << settings.depth << std::endl;

  std::vector<double> scores(n, model.baseScore);
  std::vector<double> losses(n);
  std::vector<gradientPair> gradients(n);
  std::vector<std::int32_t> nodeOf(n);
  if (trace != nullptr)
  {
    trace->logLosses.clear();
  }

  // A tree's steps are many and, on few samples, short (the default share is
  // about a fifth of a millisecond of work). The sums are one thread's per
  // feature whatever the count, so the trees do not depend on it.
  const std::size_t stepShare = std::max<std::size_t>(1, settings.samplesPerStepWorker);
  const std::size_t stepWorkers = std::max<std::size_t>(1, std::min(workers, (n * groups + stepShare - 1) / stepShare));
  const auto forEachSampleChunk = [&](const std::function<void(std::size_t, std::size_t)> & body)
  {
    if (stepWorkers == 1)
    {
      body(0, n);
    }
    else
    {
      parallelChunks(n, body);
    }
  };
  std::vector<std::vector<gradientPair>> histograms(stepWorkers);
  std::time_t treeStart = std::time(nullptr);
  // Each parallel step waits for its slowest thread, so a tree takes as few
  // as it can: one per level, and one that adds the tree to the scores and
  // makes the next tree's gradients.
  const auto gradientAt = [&](std::size_t s)
  {
    const double p = 1.0 / (1.0 + std::exp(-scores[s]));
    const double y = labels[s] == 1 ? 1.0 : 0.0;
    gradients[s].g = p - y;
    gradients[s].h = p * (1.0 - p);
  };
  forEachSampleChunk(
    [&](std::size_t first, std::size_t last)
    {
      for (std::size_t s = first; s < last; ++s)
      {
        gradientAt(s);
      }
    });
  // The per-group sums of a level, kept for its children: held across the
  // trees, so that each level refills them instead of fetching fresh pages.
  std::vector<std::vector<gradientPair>> kept(groups);
  std::vector<std::vector<gradientPair>> current(groups);
  for (std::int32_t t = 1; t <= settings.iterations; ++t)
  {
    std::vector<treeNode> tree(1);
    std::vector<gradientPair> sums(1);
    for (std::size_t s = 0; s < n; ++s)
    {
      sums[0].g += gradients[s].g;
      sums[0].h += gradients[s].h;
    }
    std::fill(nodeOf.begin(), nodeOf.end(), 0);
    std::vector<std::size_t> counts(1, n);
    std::vector<std::int32_t> parentOf(1, -1);
    // The sums of the last level's open nodes, per group, when it had few:
    // a child's sums are then its parent's less its sibling's, and only the
    // child of fewer samples is summed over its samples.
    bool haveKept = false;
    std::vector<std::int32_t> keptSlotOfNode;
    std::vector<std::int32_t> level{ 0 };
    for (std::int32_t d = 0; d < settings.depth && !level.empty(); ++d)
    {
      // A node whose hessian is below the minimum is not split.
      std::vector<std::int32_t> open;
      std::vector<std::int32_t> slotOfNode(tree.size(), -1);
      for (const std::int32_t node : level)
      {
        if (sums[static_cast<std::size_t>(node)].h >= settings.minChildHessian)
        {
          slotOfNode[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(open.size());
          open.push_back(node);
        }
      }
      if (open.empty())
      {
        break;
      }
      const std::size_t slots = open.size();

      std::vector<splitChoice> choices(slots * features);
      const bool subtract = haveKept;
      const bool keep = slots <= keptLimit;
      if (subtract || keep)
      {
        // Every node of a pair with an open node gets a slot; of each pair
        // the child of fewer samples (the left one of equal counts) is
        // summed, the other derived. Without kept sums every open node is
        // summed.
        std::vector<std::int32_t> slotOf(tree.size(), -1);
        std::vector<std::int32_t> summedSlotOf(tree.size(), -1);
        struct derivation
        {
          std::size_t derived, summed, parent;
        };
        std::vector<derivation> derivations;
        std::size_t used = 0;
        if (subtract)
        {
          for (std::size_t i = 0; i + 1 < level.size(); i += 2)
          {
            const std::size_t left = static_cast<std::size_t>(level[i]);
            const std::size_t right = static_cast<std::size_t>(level[i + 1]);
            if (slotOfNode[left] < 0 && slotOfNode[right] < 0)
            {
              continue;
            }
            slotOf[left] = static_cast<std::int32_t>(used++);
            slotOf[right] = static_cast<std::int32_t>(used++);
            const std::size_t summed = counts[left] <= counts[right] ? left : right;
            const std::size_t other = summed == left ? right : left;
            summedSlotOf[summed] = slotOf[summed];
            derivations.push_back(
              { static_cast<std::size_t>(slotOf[other]),
                static_cast<std::size_t>(slotOf[summed]),
                static_cast<std::size_t>(keptSlotOfNode[static_cast<std::size_t>(parentOf[left])]) });
          }
        }
        else
        {
          for (const std::int32_t node : open)
          {
            slotOf[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(used);
            summedSlotOf[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(used++);
          }
        }
        constexpr std::size_t slotSize = groupLanes * maxTreeBins;
        parallelInOrder(groups,
                        stepWorkers,
                        [&](std::size_t g, std::size_t)
                        {
                          std::vector<gradientPair> & histogram = current[g];
                          histogram.assign(used * slotSize, gradientPair());
                          const std::uint8_t * groupBins = bins[g].data();
                          for (std::size_t s = 0; s < n; ++s)
                          {
                            const std::int32_t slot = summedSlotOf[static_cast<std::size_t>(nodeOf[s])];
                            if (slot < 0)
                            {
                              continue;
                            }
                            const gradientPair add = gradients[s];
                            const std::uint8_t * row = groupBins + s * groupLanes;
                            gradientPair * h = histogram.data() + static_cast<std::size_t>(slot) * slotSize;
                            for (std::size_t k = 0; k < groupLanes; ++k)
                            {
                              gradientPair & e = h[k * maxTreeBins + row[k]];
                              e.g += add.g;
                              e.h += add.h;
                            }
                          }
                          const gradientPair * parents = kept[g].data();
                          for (const derivation & v : derivations)
                          {
                            gradientPair * derived = histogram.data() + v.derived * slotSize;
                            const gradientPair * summed = histogram.data() + v.summed * slotSize;
                            const gradientPair * parent = parents + v.parent * slotSize;
                            for (std::size_t i = 0; i < slotSize; ++i)
                            {
                              derived[i].g = parent[i].g - summed[i].g;
                              derived[i].h = parent[i].h - summed[i].h;
                            }
                          }
                          const std::size_t fFirst = g * groupLanes;
                          const std::size_t fLast = std::min(features, fFirst + groupLanes);
                          for (std::size_t f = fFirst; f < fLast; ++f)
                          {
                            for (std::size_t o = 0; o < slots; ++o)
                            {
                              const std::size_t slot =
                                static_cast<std::size_t>(slotOf[static_cast<std::size_t>(open[o])]);
                              splitChoice c = bestSplit(histogram.data() + slot * slotSize + (f - fFirst) * maxTreeBins,
                                                        uppers[f].size(),
                                                        settings.minChildHessian,
                                                        settings.lambda);
                              c.feature = static_cast<std::int32_t>(f);
                              choices[o * features + f] = c;
                            }
                          }
                        });
        if (keep)
        {
          kept.swap(current);
          keptSlotOfNode = slotOf;
        }
      }
      else
      {
        // Per feature and slot, the bins' sums; then per slot and feature the
        // best split. Each feature's sums are one thread's, in sample order.
        // The slots are taken at most slotsPerPass at a time, which bounds a
        // thread's sums however many nodes a deep level holds.
        for (std::size_t firstSlot = 0; firstSlot < slots; firstSlot += slotsPerPass)
        {
          const std::size_t passSlots = std::min(slotsPerPass, slots - firstSlot);
          std::vector<std::int32_t> passSlotOfNode(slotOfNode.size(), -1);
          for (std::size_t k = 0; k < passSlots; ++k)
          {
            passSlotOfNode[static_cast<std::size_t>(open[firstSlot + k])] = static_cast<std::int32_t>(k);
          }
          parallelInOrder(groups,
                          stepWorkers,
                          [&](std::size_t g, std::size_t worker)
                          {
                            std::vector<gradientPair> & histogram = histograms[worker];
                            histogram.assign(passSlots * groupLanes * maxTreeBins, gradientPair());
                            const std::uint8_t * groupBins = bins[g].data();
                            for (std::size_t s = 0; s < n; ++s)
                            {
                              const std::int32_t slot = passSlotOfNode[static_cast<std::size_t>(nodeOf[s])];
                              if (slot < 0)
                              {
                                continue;
                              }
                              const gradientPair add = gradients[s];
                              const std::uint8_t * row = groupBins + s * groupLanes;
                              gradientPair * h =
                                histogram.data() + static_cast<std::size_t>(slot) * groupLanes * maxTreeBins;
                              for (std::size_t k = 0; k < groupLanes; ++k)
                              {
                                gradientPair & e = h[k * maxTreeBins + row[k]];
                                e.g += add.g;
                                e.h += add.h;
                              }
                            }
                            const std::size_t fFirst = g * groupLanes;
                            const std::size_t fLast = std::min(features, fFirst + groupLanes);
                            for (std::size_t f = fFirst; f < fLast; ++f)
                            {
                              for (std::size_t slot = 0; slot < passSlots; ++slot)
                              {
                                splitChoice c =
                                  bestSplit(histogram.data() + (slot * groupLanes + (f - fFirst)) * maxTreeBins,
                                            uppers[f].size(),
                                            settings.minChildHessian,
                                            settings.lambda);
                                c.feature = static_cast<std::int32_t>(f);
                                choices[(firstSlot + slot) * features + f] = c;
                              }
                            }
                          });
        }
      }
      haveKept = keep;

      // Lowest feature first, a later one must be strictly better.
      std::vector<std::int32_t> next;
      std::vector<std::int32_t> leftOf(tree.size(), -1);
      for (std::size_t slot = 0; slot < slots; ++slot)
      {
        splitChoice best;
        for (std::size_t f = 0; f < features; ++f)
        {
          const splitChoice & c = choices[slot * features + f];
          if (c.bin >= 0 && c.gain > best.gain)
          {
            best = c;
          }
        }
        if (best.bin < 0)
        {
          continue;
        }
        const std::size_t node = static_cast<std::size_t>(open[slot]);
        const std::int32_t left = static_cast<std::int32_t>(tree.size());
        tree[node].feature = best.feature;
        tree[node].threshold = uppers[static_cast<std::size_t>(best.feature)][static_cast<std::size_t>(best.bin)];
        tree[node].left = left;
        tree[node].right = left + 1;
        // The bin of the split is kept in `value` until the samples are moved.
        tree[node].value = best.bin;
        tree.resize(tree.size() + 2);
        sums.resize(tree.size());
        counts.resize(tree.size(), 0);
        parentOf.resize(tree.size(), static_cast<std::int32_t>(node));
        leftOf[node] = left;
        next.push_back(left);
        next.push_back(left + 1);
      }
      for (std::size_t s = 0; s < n; ++s)
      {
        const std::size_t node = static_cast<std::size_t>(nodeOf[s]);
        if (node < leftOf.size() && leftOf[node] >= 0)
        {
          const treeNode & split = tree[node];
          const bool right = binOf(static_cast<std::size_t>(split.feature), s) > static_cast<int>(split.value);
          const std::int32_t child = leftOf[node] + (right ? 1 : 0);
          nodeOf[s] = child;
          sums[static_cast<std::size_t>(child)].g += gradients[s].g;
          sums[static_cast<std::size_t>(child)].h += gradients[s].h;
          ++counts[static_cast<std::size_t>(child)];
        }
      }
      for (const std::int32_t node : level)
      {
        if (!tree[static_cast<std::size_t>(node)].isLeaf())
        {
          tree[static_cast<std::size_t>(node)].value = 0.0;
        }
      }
      level = std::move(next);
    }
    for (std::size_t i = 0; i < tree.size(); ++i)
    {
      if (tree[i].isLeaf())
      {
        tree[i].value = leafValue(sums[i], settings);
      }
    }

    forEachSampleChunk(
      [&](std::size_t first, std::size_t last)
      {
        for (std::size_t s = first; s < last; ++s)
        {
          scores[s] += tree[static_cast<std::size_t>(nodeOf[s])].value;
          losses[s] = labels[s] == 1 ? softplus(-scores[s]) : softplus(scores[s]);
          gradientAt(s);
        }
      });
    double loss = 0.0;
    for (std::size_t s = 0; s < n; ++s)
    {
      loss += losses[s];
    }
    loss /= static_cast<double>(n);
    const std::size_t leaves = static_cast<std::size_t>(
      std::count_if(tree.begin(), tree.end(), [](const treeNode & node) { return node.isLeaf(); }));
    model.trees.push_back(std::move(tree));

    const std::time_t now = std::time(nullptr);
    out << "tree" << t << "  logLoss:" << loss << "  leaves:" << leaves
        << "  time(s): " << static_cast<std::int64_t>(now - treeStart) << std::endl;
    treeStart = now;
    if (trace != nullptr)
    {
      trace->logLosses.push_back(loss);
    }
    if (settings.onIteration)
    {
      settings.onIteration(t, loss);
    }
  }
  if (trace != nullptr)
  {
    trace->scores = std::move(scores);
  }
  return model;
}

} // namespace

std::vector<double>
treeBinUppers(const double * column, std::size_t n, std::size_t bins)
{
  valueSorter sorter;
  sorter.sort(column, n);
  return binUppersOfSorted(column, sorter.order, bins);
}

treeEnsemble
trainTrees(const double * samples,
           const std::int32_t * labels,
           std::int32_t nSamples,
           std::int32_t nFeatures,
           const treeSettings & settings,
           std::ostream & out,
           treeTrace * trace)
{
  if (nSamples < 1 || nFeatures < 1)
  {
    throw MendError("cannot train on " + std::to_string(nSamples) + " samples of " + std::to_string(nFeatures) +
                    " features: both counts must be at least 1");
  }
  if (samples == nullptr || labels == nullptr)
  {
    throw MendError("the sample matrix and the class labels must both be given");
  }
  featureSource source;
  source.n = static_cast<std::size_t>(nSamples);
  source.features = static_cast<std::size_t>(nFeatures);
  source.rows = samples;
  return train(source, labels, settings, out, trace);
}

treeEnsemble
trainTrees(sampleColumns & matrix,
           const std::int32_t * labels,
           const treeSettings & settings,
           std::ostream & out,
           treeTrace * trace)
{
  refuseUnusableColumns(matrix, labels, "the sample matrix and the class labels must both be given");
  featureSource source;
  source.n = static_cast<std::size_t>(matrix.nSamples);
  source.features = matrix.columns.size();
  source.columns = &matrix.columns;
  return train(source, labels, settings, out, trace);
}

} // namespace mend
