// The boosting trainer, plain stump search against the parallel one, on one
// label's worth of samples.
#include "boost/trainer.h"
#include "common/nullStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using mend::trainerDetail::stumpSearch;

struct trainingSet
{
  int nSamples = 0;
  int nFeatures = 0;
  std::vector<double> samples;
  std::vector<std::int32_t> labels;
};

/// Values on a grid (duplicates as in patch intensities), classes that depend
/// on a few features plus noise.
const trainingSet &
benchmarkSet(int nSamples, int nFeatures)
{
  static trainingSet set;
  if (set.nSamples != nSamples || set.nFeatures != nFeatures)
  {
    set.nSamples = nSamples;
    set.nFeatures = nFeatures;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grid(0, 255);
    set.samples.resize(static_cast<std::size_t>(nSamples) * nFeatures);
    set.labels.resize(static_cast<std::size_t>(nSamples));
    for (int s = 0; s < nSamples; ++s)
    {
      double * row = set.samples.data() + static_cast<std::size_t>(s) * nFeatures;
      for (int f = 0; f < nFeatures; ++f)
      {
        row[f] = grid(random) * 0.5;
      }
      set.labels[static_cast<std::size_t>(s)] = row[0] + row[nFeatures / 2] + grid(random) * 0.25 > 160 ? 1 : -1;
    }
  }
  return set;
}

void
trainBenchmark(benchmark::State & state, stumpSearch search)
{
  const int nSamples = static_cast<int>(state.range(0));
  const int nFeatures = static_cast<int>(state.range(1));
  const int nIterations = static_cast<int>(state.range(2));
  const trainingSet & set = benchmarkSet(nSamples, nFeatures);
  const std::string fileName =
    (std::filesystem::temp_directory_path() / ("trainerBench-" + std::to_string(::getpid()))).string();
  std::ostream & out = mend::nullStream();
  std::vector<double> samples;
  for (auto _ : state)
  {
    state.PauseTiming();
    samples = set.samples;
    state.ResumeTiming();
    const int status = mend::trainerDetail::adaBoostTrainWith(
      samples.data(), set.labels.data(), nSamples, nFeatures, nIterations, fileName.c_str(), out, search);
    if (status != 0)
    {
      state.SkipWithError("training failed");
      break;
    }
  }
  std::remove(fileName.c_str());
}

void
BM_trainSequential(benchmark::State & state)
{
  trainBenchmark(state, stumpSearch::sequential);
}

void
BM_trainParallel(benchmark::State & state)
{
  trainBenchmark(state, stumpSearch::parallel);
}

} // namespace

BENCHMARK(BM_trainSequential)
  ->Args({ 20000, 100, 20 })
  ->Args({ 20000, 100, 0 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
BENCHMARK(BM_trainParallel)
  ->Args({ 20000, 100, 20 })
  ->Args({ 20000, 100, 0 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
