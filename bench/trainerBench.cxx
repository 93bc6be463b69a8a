// The boosting trainer on one label's worth of samples laid out as trainMend
// builds them (patch radius 2, one feature image: 1,009 features), the plain
// rule against the fast trainer, at one thread and at all threads, and the
// fast trainer at every vector width. Each run trains a few iterations; the
// progress lines are time-stamped as they arrive, which splits the run into
// its setup (transposition and sorting, up to the first line) and its
// iterations (one line pair each).
#include "boost/stumpScan.h"
#include "boost/trainBoosted.h"
#include "boost/treeTrainer.h"
#include "common/parallel.h"
#include "reference/plainTrainer.h"
#include "syntheticSamples.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;

/// Swallows the progress lines and notes when each one ends.
class stampingBuffer : public std::streambuf
{
public:
  std::vector<clock_type::time_point> stamps;

protected:
  int overflow(int c) override
  {
    if (c == '\n')
    {
      stamps.push_back(clock_type::now());
    }
    return c;
  }
  std::streamsize xsputn(const char * text, std::streamsize count) override
  {
    for (std::streamsize i = 0; i < count; ++i)
    {
      overflow(text[i]);
    }
    return count;
  }
};

using mendBench::benchmarkSet;
using mendBench::trainingSet;

/// The set's matrix as one column per feature.
mend::sampleColumns
columnsOf(const trainingSet & set)
{
  mend::sampleColumns columns;
  columns.nSamples = set.nSamples;
  const std::size_t n = static_cast<std::size_t>(set.nSamples);
  const std::size_t features = static_cast<std::size_t>(set.nFeatures);
  for (std::size_t f = 0; f < features; ++f)
  {
    columns.columns.emplace_back(new double[n]);
    for (std::size_t s = 0; s < n; ++s)
    {
      columns.columns.back()[s] = set.samples[s * features + f];
    }
  }
  return columns;
}

enum engine
{
  plainRule = 0,
  fastTrainer = 1
};

/// Arguments: engine, threads (0 = all), vector width (0 = the processor's),
/// and for the fast trainer whether it gets the matrix as columns that it
/// frees as it sorts them (as trainMend hands it over) and whether its stump
/// search screens on float weights first (0: as it chooses, 1: always, 2:
/// never).
void
BM_train100kBy1009(benchmark::State & state)
{
  const auto how = static_cast<engine>(state.range(0));
  const unsigned allThreads = static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN));
  const unsigned threads = state.range(1) == 0 ? allThreads : static_cast<unsigned>(state.range(1));
  const auto width = static_cast<mend::scanWidth>(state.range(2));
  if (!mend::scanWidthSupported(width))
  {
    state.SkipWithError("width not supported here");
    return;
  }
  mend::setParallelThreadCount(threads);
  const trainingSet & set = benchmarkSet();
  const std::string fileName =
    (std::filesystem::temp_directory_path() / ("trainerBench-" + std::to_string(::getpid()))).string();
  const int iterations = how == plainRule ? 2 : 5;
  std::vector<double> samples;
  std::vector<double> setupTimes;
  std::vector<double> iterationTimes;
  for (auto _ : state)
  {
    samples = set.samples;
    // The columns are made before the clock starts.
    mend::sampleColumns columns;
    if (how != plainRule && state.range(3) != 0)
    {
      columns = columnsOf(set);
    }
    stampingBuffer buffer;
    std::ostream out(&buffer);
    const auto start = clock_type::now();
    if (how == plainRule)
    {
      mendReference::plainAdaBoostTrain(
        samples.data(), set.labels.data(), set.nSamples, set.nFeatures, iterations, fileName, out);
    }
    else
    {
      mend::trainerSettings settings;
      settings.width = width;
      settings.screening = state.range(4) == 1   ? mend::stumpScreening::on
                           : state.range(4) == 2 ? mend::stumpScreening::off
                                                 : mend::stumpScreening::automatic;
      if (state.range(3) == 0)
      {
        mend::trainBoosted(
          samples.data(), set.labels.data(), set.nSamples, set.nFeatures, iterations, fileName, out, settings);
      }
      else
      {
        mend::trainBoosted(columns, set.labels.data(), iterations, fileName, out, settings);
      }
    }
    const auto & stamps = buffer.stamps;
    setupTimes.push_back(std::chrono::duration<double>(stamps.at(0) - start).count());
    std::vector<double> perIteration;
    for (int t = 1; t <= iterations; ++t)
    {
      perIteration.push_back(std::chrono::duration<double>(stamps.at(static_cast<std::size_t>(2 * t)) -
                                                           stamps.at(static_cast<std::size_t>(2 * t - 2)))
                               .count());
    }
    std::sort(perIteration.begin(), perIteration.end());
    iterationTimes.push_back(perIteration[perIteration.size() / 2]);
    state.SetIterationTime(iterationTimes.back());
  }
  std::remove(fileName.c_str());
  const auto median = [](std::vector<double> values)
  {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["setup_s"] = median(setupTimes);
  state.counters["iteration_s"] = median(iterationTimes);
  state.counters["threads"] = threads;
  state.counters["positive_fraction"] =
    static_cast<double>(std::count(set.labels.begin(), set.labels.end(), 1)) / set.nSamples;
  // The width the fast trainer ran at (none for the plain rule).
  state.counters["width"] = how == plainRule ? 0.0
                            : width == mend::scanWidth::automatic
                              ? static_cast<double>(mend::stumpScan::automaticWidth())
                              : static_cast<double>(width);
}

/// The gradient-boosted tree trainer on the same samples at depth 4: the
/// binning (up to the first progress line) and the median time of a tree.
/// Arguments: threads (0 = all), and whether the matrix comes as columns.
void
BM_trainTrees100kBy1009(benchmark::State & state)
{
  const unsigned allThreads = static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN));
  const unsigned threads = state.range(0) == 0 ? allThreads : static_cast<unsigned>(state.range(0));
  mend::setParallelThreadCount(threads);
  const trainingSet & set = benchmarkSet();
  constexpr int trees = 10;
  std::vector<double> setupTimes;
  std::vector<double> treeTimes;
  for (auto _ : state)
  {
    mend::sampleColumns columns;
    if (state.range(1) != 0)
    {
      columns = columnsOf(set);
    }
    stampingBuffer buffer;
    std::ostream out(&buffer);
    mend::treeSettings settings;
    settings.iterations = trees;
    const auto start = clock_type::now();
    if (state.range(1) == 0)
    {
      mend::trainTrees(set.samples.data(), set.labels.data(), set.nSamples, set.nFeatures, settings, out);
    }
    else
    {
      mend::trainTrees(columns, set.labels.data(), settings, out);
    }
    const auto & stamps = buffer.stamps;
    setupTimes.push_back(std::chrono::duration<double>(stamps.at(0) - start).count());
    std::vector<double> perTree;
    for (std::size_t t = 1; t <= static_cast<std::size_t>(trees); ++t)
    {
      perTree.push_back(std::chrono::duration<double>(stamps.at(t) - stamps.at(t - 1)).count());
    }
    std::sort(perTree.begin(), perTree.end());
    treeTimes.push_back(perTree[perTree.size() / 2]);
    state.SetIterationTime(treeTimes.back());
  }
  const auto median = [](std::vector<double> values)
  {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["setup_s"] = median(setupTimes);
  state.counters["tree_s"] = median(treeTimes);
  state.counters["threads"] = threads;
}

} // namespace

// The plain rule is sequential; the fast trainer on one thread and on all, at
// the processor's width, then every width on one thread and on all, then
// on columns as trainMend runs it; last, on columns, screening forced on and
// off side by side.
BENCHMARK(BM_train100kBy1009)
  ->ArgNames({ "fast", "threads", "width", "columns", "screen" })
  ->Args({ plainRule, 1, 0, 0, 0 })
  ->Args({ fastTrainer, 1, 0, 0, 0 })
  ->Args({ fastTrainer, 0, 0, 0, 0 })
  ->Args({ fastTrainer, 1, 1, 0, 0 })
  ->Args({ fastTrainer, 1, 2, 0, 0 })
  ->Args({ fastTrainer, 1, 4, 0, 0 })
  ->Args({ fastTrainer, 1, 8, 0, 0 })
  ->Args({ fastTrainer, 0, 1, 0, 0 })
  ->Args({ fastTrainer, 0, 2, 0, 0 })
  ->Args({ fastTrainer, 0, 4, 0, 0 })
  ->Args({ fastTrainer, 0, 8, 0, 0 })
  ->Args({ fastTrainer, 1, 0, 1, 0 })
  ->Args({ fastTrainer, 0, 0, 1, 0 })
  ->Args({ fastTrainer, 1, 0, 1, 1 })
  ->Args({ fastTrainer, 1, 0, 1, 2 })
  ->Args({ fastTrainer, 0, 0, 1, 1 })
  ->Args({ fastTrainer, 0, 0, 1, 2 })
  ->Iterations(3)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);

// The tree trainer on one thread and on all, on the matrix and on columns.
BENCHMARK(BM_trainTrees100kBy1009)
  ->ArgNames({ "threads", "columns" })
  ->Args({ 1, 0 })
  ->Args({ 0, 0 })
  ->Args({ 0, 1 })
  ->Iterations(3)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);
