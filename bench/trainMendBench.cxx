// trainMend's sample building: counting and building one subject's samples of
// one label (the training itself is measured in trainerBench).
#include "train/sampleBuilder.h"

#include "common/volume.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

// A 64^3 subject with a ball of label 1 (radius 12) and an intensity gradient.
mend::subjectImages
benchmarkSubject()
{
  mend::subjectImages images;
  mend::Volume::RegionType region;
  region.SetSize({ { 64, 64, 64 } });
  auto make = [&]()
  {
    auto volume = mend::Volume::New();
    volume->SetRegions(region);
    volume->Allocate();
    return volume;
  };
  images.host = make();
  images.manual = make();
  images.features.push_back(make());
  std::size_t i = 0;
  for (int z = 0; z < 64; ++z)
  {
    for (int y = 0; y < 64; ++y)
    {
      for (int x = 0; x < 64; ++x, ++i)
      {
        const double r = std::sqrt((x - 32.0) * (x - 32.0) + (y - 32.0) * (y - 32.0) + (z - 32.0) * (z - 32.0));
        images.host->GetBufferPointer()[i] = r <= 12.0 ? 1.0f : 0.0f;
        images.manual->GetBufferPointer()[i] = r <= 11.0 + (x > 32 ? 2.0 : 0.0) ? 1.0f : 0.0f;
        images.features[0]->GetBufferPointer()[i] = static_cast<float>(100.0 - 3.0 * r + 0.1 * x);
      }
    }
  }
  return images;
}

mend::trainingSampling
benchmarkSettings(double rate)
{
  mend::trainingSampling settings;
  settings.sample.dilateR = 3;
  settings.sample.patchRadiusX = settings.sample.patchRadiusY = settings.sample.patchRadiusZ = 1;
  settings.sampleRate = rate;
  settings.seed = 1;
  return settings;
}

void
BM_countSamples(benchmark::State & state)
{
  const mend::subjectImages images = benchmarkSubject();
  const mend::trainingSampling settings = benchmarkSettings(0.5);
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(mend::countSamples(images, 1, settings, 0));
  }
}
BENCHMARK(BM_countSamples)->Unit(benchmark::kMillisecond);

void
BM_buildSamples(benchmark::State & state)
{
  const mend::subjectImages original = benchmarkSubject();
  const mend::trainingSampling settings = benchmarkSettings(1.0);
  const std::int64_t count = mend::countSamples(original, 1, settings, 0).samples;
  const std::int64_t features = mend::sampleFeatureCount(settings, 1);
  std::vector<double> rows(static_cast<std::size_t>(count * features));
  std::vector<std::int32_t> classes(static_cast<std::size_t>(count));
  for (auto _ : state)
  {
    state.PauseTiming();
    mend::subjectImages images = original;
    images.features = { mend::createVolumeLike(*original.features[0]) };
    std::copy(original.features[0]->GetBufferPointer(),
              original.features[0]->GetBufferPointer() + 64 * 64 * 64,
              images.features[0]->GetBufferPointer());
    state.ResumeTiming();
    benchmark::DoNotOptimize(mend::buildSamples(images, 1, settings, 0, rows.data(), classes.data(), count));
  }
  state.counters["samples"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_buildSamples)->Unit(benchmark::kMillisecond);

} // namespace
