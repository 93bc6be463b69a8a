// The classification of a label's region alone, outside any image reading or
// writing: 1 M region voxels, 500 stumps, patch radius 2 and one feature image
// (1,009 entries per vector). The gathered path (only the entries the stumps
// read, filled as columns of a batch) against the full path (every entry of
// every vector, then the stumps), at 1 and at all 15 threads.
//
// ITK sizes its thread pool at the first parallel call of a process, so each
// thread count needs a process of its own:
//   mendBench --benchmark_filter='BM_classify1MBy500/gathered:1/threads:15$'
#include "boost/classify.h"
#include "common/parallel.h"
#include "correct/featureSubset.h"
#include "correct/featureVector.h"
#include "correct/gatheredStumps.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace
{

constexpr int side = 104; // 100 voxels inside a margin of 2 on each side
constexpr int margin = 2;
constexpr int stumps = 500;

struct classifyScene
{
  classifyScene()
  {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    mend::Volume::RegionType region;
    region.SetSize({ { side, side, side } });
    auto make = [&]
    {
      auto volume = mend::Volume::New();
      volume->SetRegions(region);
      volume->Allocate();
      return volume;
    };
    host = make();
    features.push_back(make());
    float * h = host->GetBufferPointer();
    float * f = features[0]->GetBufferPointer();
    for (std::size_t i = 0; i < std::size_t(side) * side * side; ++i)
    {
      h[i] = static_cast<float>(static_cast<int>(unit(random) * 3.0f));
      f[i] = unit(random) * 200.0f + 40.0f;
    }
    for (std::int64_t z = margin; z < side - margin; ++z)
      for (std::int64_t y = margin; y < side - margin; ++y)
        for (std::int64_t x = margin; x < side - margin; ++x)
          offsets.push_back(x + side * (y + side * z));
    model.patchRadiusX = model.patchRadiusY = model.patchRadiusZ = 2;
    NFeature = mend::computeFeatureCount(model, 1);
    std::uniform_int_distribution<int> feature(0, NFeature - 1);
    for (int t = 0; t < stumps; ++t)
    {
      model.featureID.push_back(feature(random));
      model.alpha.push_back(unit(random) * 0.05);
      model.sign.push_back(unit(random) < 0.5f ? 1 : -1);
      model.threshold.push_back(unit(random) * 20.0 - 10.0);
    }
  }

  mend::VolumePointer host;
  std::vector<mend::VolumePointer> features;
  std::vector<std::int64_t> offsets;
  mend::labelModel model;
  std::int32_t NFeature = 0;
};

classifyScene &
sharedScene()
{
  static classifyScene scene;
  return scene;
}

// The walk's batches over the gathered entries.
void
classifyGathered(const classifyScene & scene, const mend::featureVectorBuilder & builder, double * posteriors)
{
  const mend::gatheredStumps gathered(scene.model, scene.NFeature);
  const mend::featureSubset & subset = gathered.subset();
  const std::size_t batchSize = mend::columnBatchSize(subset);
  mend::parallelChunks(scene.offsets.size(),
                       [&](std::size_t first, std::size_t last)
                       {
                         mend::featureColumns columns(subset, batchSize);
                         std::vector<double> decisions(batchSize);
                         for (std::size_t k = first; k < last; k += batchSize)
                         {
                           const std::size_t count = std::min(batchSize, last - k);
                           builder.fillColumns(subset, scene.offsets.data() + k, count, columns);
                           gathered.classify(columns, count, decisions.data(), posteriors + k);
                         }
                       });
}

// Every entry of every vector, in batches of at most 256 KiB of vectors.
void
classifyFull(const classifyScene & scene, const mend::featureVectorBuilder & builder, double * posteriors)
{
  const std::size_t stride = static_cast<std::size_t>(scene.NFeature);
  const std::size_t batchSize = std::max<std::size_t>(1, (std::size_t(256) << 10) / (stride * sizeof(double)));
  const mend::labelModel & model = scene.model;
  mend::parallelChunks(scene.offsets.size(),
                       [&](std::size_t first, std::size_t last)
                       {
                         std::vector<double> vectors(batchSize * stride);
                         std::vector<double> decisions(batchSize);
                         for (std::size_t k = first; k < last; k += batchSize)
                         {
                           const std::size_t count = std::min(batchSize, last - k);
                           for (std::size_t j = 0; j < count; ++j)
                           {
                             builder.fill(scene.offsets[k + j], vectors.data() + j * stride);
                           }
                           mend::AdaBoostClassify(vectors.data(),
                                                  static_cast<int>(count),
                                                  scene.NFeature,
                                                  static_cast<int>(model.alpha.size()),
                                                  model.featureID.data(),
                                                  model.alpha.data(),
                                                  model.sign.data(),
                                                  model.threshold.data(),
                                                  decisions.data(),
                                                  posteriors + k);
                         }
                       });
}

void
BM_classify1MBy500(benchmark::State & state)
{
  classifyScene & scene = sharedScene();
  const bool gathered = state.range(0) != 0;
  const unsigned saved = mend::parallelThreadCount();
  mend::setParallelThreadCount(static_cast<unsigned>(state.range(1)));
  // The feature image centered while read, as a run reads it.
  const mend::featureVectorBuilder builder(*scene.host, scene.features, { 140.0 }, scene.model, { 51.5, 51.5, 51.5 });
  std::vector<double> posteriors(scene.offsets.size());
  for (auto _ : state)
  {
    (gathered ? classifyGathered : classifyFull)(scene, builder, posteriors.data());
    benchmark::DoNotOptimize(posteriors.data());
  }
  // Both paths must give the same bits, or the figure compares nothing.
  std::vector<double> other(scene.offsets.size());
  (gathered ? classifyFull : classifyGathered)(scene, builder, other.data());
  if (std::memcmp(other.data(), posteriors.data(), other.size() * sizeof(double)) != 0)
  {
    state.SkipWithError("the gathered and the full path differ");
  }
  mend::setParallelThreadCount(saved);
  state.counters["voxels"] = static_cast<double>(scene.offsets.size());
  state.counters["entries"] = static_cast<double>(mend::featureSubset(scene.NFeature, scene.model.featureID).size());
}
BENCHMARK(BM_classify1MBy500)
  ->ArgNames({ "gathered", "threads" })
  ->Args({ 1, 1 })
  ->Args({ 0, 1 })
  ->Args({ 1, 15 })
  ->Args({ 0, 15 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

} // namespace
