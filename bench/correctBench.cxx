// The decision walk, the program's inner loop: the plain sequential rule
// against the parallel, batched walk with buffer-offset feature vectors.
//
// ITK sizes its thread pool at the first parallel call of a process, so each
// thread count needs a process of its own:
//   mendBench --benchmark_filter='decideVoxels/threads:4/'
#include "common/nullStream.h"
#include "common/parallel.h"
#include "correct/featureVector.h"
#include "correct/voxelDecisions.h"
#include "reference/regionOfInterest.h"
#include "reference/voxelDecisions.h"

#include <benchmark/benchmark.h>

#include <ostream>
#include <random>

namespace
{

// A 40 x 50 x 40 host with a blob label, one feature image, patch radius 1 and
// 200 learners: the shape of a typical label of a hippocampus run.
struct benchScene
{
  // Builds the whole scene once. The volumes must be filled before the centre is computed, and the
  // feature count must be known before the learners are drawn.
  benchScene()
  {
    // The fixed seed gives each process the same scene, so figures from separate runs per thread
    // count stay comparable.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    mend::Volume::RegionType region;
    region.SetSize({ { 40, 50, 40 } });
    auto make = [&](float value)
    {
      auto volume = mend::Volume::New();
      volume->SetRegions(region);
      volume->Allocate();
      volume->FillBuffer(value);
      return volume;
    };
    host = make(0.0f);
    features.push_back(make(0.0f));
    volumes.correctedLabels = make(0.0f);
    volumes.bestPosterior = make(0.5f);
    volumes.exclusionVolume = make(0.0f);
    volumes.dilatedForeground = make(0.0f);
    volumes.labelRoi = make(0.0f);
    for (long z = 0; z < 40; ++z)
      for (long y = 0; y < 50; ++y)
        for (long x = 0; x < 40; ++x)
        {
          const double dx = static_cast<double>(x) - 20.0, dy = static_cast<double>(y) - 25.0,
                       dz = static_cast<double>(z) - 20.0;
          // An ellipsoid with semi-axes 12, 15 and 10 around (20, 25, 20). At y = 25, z = 20 the
          // voxel x = 31 gives 121/144 = 0.84 and is label, x = 32 gives exactly 1 and is
          // background, and x = 35 gives 1.56 and is still in the region. The region thus stays at
          // least 4 voxels from the border, more than the patch radius of 1.
          const double r2 = dx * dx / 144 + dy * dy / 225 + dz * dz / 100;
          const mend::VolumeIndex v = { { x, y, z } };
          host->SetPixel(v, r2 < 1.0 ? 1.0f : 0.0f);
          features[0]->SetPixel(v, unit(random) * 50 - 25);
          volumes.labelRoi->SetPixel(v, r2 < 1.6 ? 1.0f : 0.0f);
          volumes.dilatedForeground->SetPixel(v, r2 < 1.6 ? 1.0f : 0.0f);
        }
    model.patchRadiusX = model.patchRadiusY = model.patchRadiusZ = 1;
    preparation.NFeature = mend::computeFeatureCount(model, 1);
    // Reads the region filled above; the voxel count it yields is also the benchmarks' "voxels"
    // counter.
    mend::computeCenterLocation(
      *volumes.labelRoi, *volumes.dilatedForeground, model, preparation.roiVoxelCount, preparation.centerLocation);
    // The distribution includes both bounds, hence the - 1 to keep each index below NFeature.
    std::uniform_int_distribution<int> feature(0, preparation.NFeature - 1);
    for (int t = 0; t < 200; ++t)
    {
      model.featureID.push_back(feature(random));
      model.alpha.push_back(unit(random) * 0.05);
      model.sign.push_back(unit(random) < 0.5f ? 1 : -1);
      // Thresholds lie in [-5, 5), well inside the feature image's range of [-25, 25), so
      // intensity stumps vote both ways.
      model.threshold.push_back(unit(random) * 10 - 5);
    }
    map = mend::createPosteriorMap(1, *host, maps);
    inputs.label = 1;
    // These pointers refer to the scene's own members, so a copied or moved scene would still
    // point into the old one.
    inputs.model = &model;
    inputs.preparation = &preparation;
    inputs.hostSegmentation = host;
    inputs.featureVolumes = &features;
  }

  mend::VolumePointer host;
  std::vector<mend::VolumePointer> features;
  mend::workingVolumes volumes;
  mend::labelModel model;
  mend::labelPreparation preparation;
  mend::posteriorMapTable maps;
  mend::VolumePointer map;
  mend::labelDecisionInputs inputs;
};

benchScene &
sharedScene()
{
  // Built at the first call, which both benchmarks make before their timed loops.
  static benchScene scene;
  return scene;
}

void
resetDecisions(benchScene & scene)
{
  // Back to the constructor's values, so that each timed walk starts from the same state.
  scene.volumes.bestPosterior->FillBuffer(0.5f);
  scene.volumes.correctedLabels->FillBuffer(0.0f);
  scene.map->FillBuffer(0.0f);
}

void
BM_decideVoxelsReference(benchmark::State & state)
{
  benchScene & scene = sharedScene();
  std::ostream & out = mend::nullStream();
  for (auto _ : state)
  {
    state.PauseTiming();
    resetDecisions(scene);
    state.ResumeTiming();
    mend::decideVoxelsReference(scene.inputs, scene.volumes, scene.map, out);
  }
  state.counters["voxels"] = static_cast<double>(scene.preparation.roiVoxelCount);
}
BENCHMARK(BM_decideVoxelsReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void
BM_decideVoxels(benchmark::State & state)
{
  benchScene & scene = sharedScene();
  // The thread count is process-wide state, put back after the loop for the benchmarks that
  // follow.
  const unsigned saved = mend::parallelThreadCount();
  mend::setParallelThreadCount(static_cast<unsigned>(state.range(0)));
  std::ostream & out = mend::nullStream();
  for (auto _ : state)
  {
    state.PauseTiming();
    resetDecisions(scene);
    state.ResumeTiming();
    mend::decideVoxels(scene.inputs, scene.volumes, scene.map, out);
  }
  mend::setParallelThreadCount(saved);
  state.counters["voxels"] = static_cast<double>(scene.preparation.roiVoxelCount);
}
// Wall-clock time, because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_decideVoxels)
  ->Arg(1)
  ->Arg(2)
  ->Arg(4)
  ->Arg(8)
  ->ArgName("threads")
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

} // namespace
