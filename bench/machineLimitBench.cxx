// What this machine allows for the benchmarked jobs, beside the program's own
// figures (bench/compare.sh prints them side by side): the memory bandwidth
// of one thread and of all, the stump search's gather-and-scan over sorted
// orders of the trainer's two sizes, and the voxel decisions' votes of 1 M
// voxels x 500 stumps at patch radius 2. Thread count 0 means all.
#include "limitKernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace
{

unsigned
threadsOf(std::int64_t argument)
{
  return argument == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(argument);
}

// 1 GiB, far beyond the caches, read once per iteration.
void
BM_limitStream(benchmark::State & state)
{
  const unsigned threads = threadsOf(state.range(0));
  static const std::vector<std::uint32_t> words(std::size_t{ 1 } << 28, 1u);
  std::vector<std::uint64_t> sums(words.size() / (std::size_t{ 1 } << 20));
  for (auto _ : state)
  {
    mendLimit::splitAmong(threads,
                          sums.size(),
                          1,
                          [&](std::size_t first, std::size_t last)
                          {
                            for (std::size_t c = first; c < last; ++c)
                            {
                              sums[c] = mendLimit::sumWords(words.data(), c << 20, (c + 1) << 20);
                            }
                          });
    benchmark::DoNotOptimize(sums.data());
  }
  const double bytes = static_cast<double>(words.size() * sizeof(std::uint32_t));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["threads"] = threads;
  state.counters["GBps"] =
    benchmark::Counter(bytes / 1e9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_limitStream)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: samples, features, order (1: random, 0: the samples' own),
// threads. One iteration is one boosting iteration's scan of every feature.
void
BM_limitGatherScan(benchmark::State & state)
{
  const mendLimit::gatherScanSet set(
    static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)), state.range(2) == 1);
  const unsigned threads = threadsOf(state.range(3));
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(set.scan(threads));
  }
  state.counters["threads"] = threads;
  state.counters["streamMB"] = static_cast<double>(set.groups * set.n * mendLimit::scanLanes * 4) / 1e6;
}
BENCHMARK(BM_limitGatherScan)
  ->ArgNames({ "samples", "features", "random", "threads" })
  ->ArgsProduct({ { 100000 }, { 1009 }, { 1, 0 }, { 1, 0 } })
  ->ArgsProduct({ { 1540426 }, { 225 }, { 1, 0 }, { 1, 0 } })
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);

// Arguments: voxels, stumps, patch radius, threads: the votes and posteriors
// of a region of consecutive voxels of a 128^3 host and intensity image.
void
BM_limitVotes(benchmark::State & state)
{
  constexpr std::ptrdiff_t side = 128;
  const std::size_t voxels = static_cast<std::size_t>(state.range(0));
  const std::size_t stumps = static_cast<std::size_t>(state.range(1));
  const int radius = static_cast<int>(state.range(2));
  const unsigned threads = threadsOf(state.range(3));
  std::vector<float> host(side * side * side);
  std::vector<float> intensity(host.size());
  std::mt19937 random(5);
  std::normal_distribution<float> noise(60.0f, 20.0f);
  for (std::size_t v = 0; v < host.size(); ++v)
  {
    intensity[v] = noise(random);
    host[v] = static_cast<float>(v / 4096 % 4);
  }
  const std::ptrdiff_t first = side * side * radius + side * radius + radius;
  if (first + static_cast<std::ptrdiff_t>(voxels) + side * side * radius + side * radius + radius >
      static_cast<std::ptrdiff_t>(host.size()))
  {
    state.SkipWithError("region larger than the image");
    return;
  }
  const std::vector<mendLimit::limitStump> model = mendLimit::drawStumps(radius, stumps, side, side, 9);
  std::vector<float> posteriors(host.size());
  for (auto _ : state)
  {
    mendLimit::voteVoxels(host.data(), intensity.data(), side, side, first, voxels, model, posteriors.data(), threads);
    benchmark::DoNotOptimize(posteriors.data());
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_limitVotes)
  ->ArgNames({ "voxels", "stumps", "patch", "threads" })
  ->ArgsProduct({ { 1000000 }, { 500 }, { 2 }, { 1, 0 } })
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);

} // namespace
