// trainMend's sample building: counting and building one subject's samples of
// one label (the training itself is measured in trainerBench).
#include "train/sampleBuilder.h"

#include "common/imageFiles.h"
#include "common/parallel.h"
#include "phantom/wholeBrain.h"
#include "reference/labelSamples.h"
#include "train/manifest.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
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
  // Follows the buffer order, x fastest, so the loops must keep z outermost.
  std::size_t i = 0;
  for (int z = 0; z < 64; ++z)
  {
    for (int y = 0; y < 64; ++y)
    {
      for (int x = 0; x < 64; ++x, ++i)
      {
        const double r = std::sqrt((x - 32.0) * (x - 32.0) + (y - 32.0) * (y - 32.0) + (z - 32.0) * (z - 32.0));
        images.host->GetBufferPointer()[i] = r <= 12.0 ? 1.0f : 0.0f;
        // The manual ball has radius 11 up to x = 32 and 13 beyond, so the two label volumes
        // disagree on both sides. On the central axis, x = 20 is labelled in the host alone and x
        // = 45 in the manual volume alone.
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
  // A fixed seed keeps the random sampling the same from run to run.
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
    // Keeps the result in use, so the compiler cannot discard the call.
    benchmark::DoNotOptimize(mend::countSamples(images, 1, settings, 0));
  }
}
BENCHMARK(BM_countSamples)->Unit(benchmark::kMillisecond);

void
BM_buildSamples(benchmark::State & state)
{
  const mend::subjectImages original = benchmarkSubject();
  const mend::trainingSampling settings = benchmarkSettings(1.0);
  // The count has to come from the same images and settings as the build below, because it sizes
  // both output buffers.
  const std::int64_t count = mend::countSamples(original, 1, settings, 0).samples;
  const std::int64_t features = mend::sampleFeatureCount(settings, 1);
  std::vector<double> rows(static_cast<std::size_t>(count * features));
  std::vector<std::int32_t> classes(static_cast<std::size_t>(count));
  for (auto _ : state)
  {
    state.PauseTiming();
    // Copying the struct copies pointers, so host and manual stay shared with the original. The
    // feature image gets a volume of its own, and whatever the build does to its voxels cannot
    // carry over into the next iteration. The clock is stopped for this.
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

// Ten whole-brain subjects on the grid coarsened by 2 (128x64x128, an eighth
// of the voxels), written once to a temporary folder that goes at exit.
struct brainSet
{
  // Writes the images first and then the manifest that names them. The process id in the folder
  // name keeps benchmarks running at the same time out of each other's files.
  brainSet()
    : folder(std::filesystem::temp_directory_path() / ("mendBench-brains-" + std::to_string(getpid())))
  {
    std::filesystem::create_directories(folder);
    std::string text = "host\tmanual\tfeature1\n";
    for (int s = 1; s <= 10; ++s)
    {
      const mend::phantomSubject brain = mend::makeWholeBrainPhantom(1, s, 2);
      const std::string stem = (folder / ("b" + std::to_string(s))).string();
      auto writer = mend::VolumeWriter::New();
      mend::writeVolumeCompletely(writer, brain.host, stem + "-host.nii.gz");
      mend::writeVolumeCompletely(writer, brain.manual, stem + "-manual.nii.gz");
      mend::writeVolumeCompletely(writer, brain.image, stem + "-t1.nii.gz");
      text += stem + "-host.nii.gz\t" + stem + "-manual.nii.gz\t" + stem + "-t1.nii.gz\n";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before readManifest opens it.
    std::ofstream((folder / "brains.tsv").string()) << text;
    manifest = mend::readManifest((folder / "brains.tsv").string());
  }
  ~brainSet()
  {
    // The overload with an error code reports a failed removal without throwing; an exception
    // leaving the destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  // Names files inside folder, so it is usable as long as this object lives.
  mend::trainingManifest manifest;
};

const brainSet &
brains()
{
  // Built at the first call, so a run that filters out the matrix benchmark does not write the
  // brains, and its argument sets share one copy.
  static const brainSet set;
  return set;
}

// trainMend's building of one label's matrix (white matter, the defaults but
// the sample rate, which is 1 here to make up for the coarser grid) from the
// files: args are the thread count and the subjects held at once.
void
BM_buildLabelMatrix(benchmark::State & state)
{
  const brainSet & set = brains();
  // The thread count outlives this function, so it is put back at the end for the benchmarks that
  // follow.
  const unsigned saved = mend::parallelThreadCount();
  mend::setParallelThreadCount(static_cast<unsigned>(state.range(0)));
  mend::trainingSampling settings = benchmarkSettings(1.0);
  settings.sample.dilateR = 1;
  const int label = 3;
  // The outer index is the label, here the single one asked for, and the inner one the subject.
  // Declaring counts by value copies the element out before the returned temporary goes away.
  const auto counts = mend::countEverySubject(set.manifest, { label }, settings, 10)[0];
  std::int64_t samples = 0;
  for (const auto & count : counts)
  {
    samples += count.samples;
  }
  const std::int64_t features = mend::sampleFeatureCount(settings, 1);
  // One column per feature, as trainMend hands them to the trainer.
  std::vector<double> matrix(static_cast<std::size_t>(samples * features));
  std::vector<double *> columns;
  for (std::int64_t f = 0; f < features; ++f)
  {
    // The columns are slices of one block: with 1,000 samples, sample 5 of feature 2 is
    // matrix[2005]. The matrix must not be resized once these pointers are taken.
    columns.push_back(matrix.data() + f * samples);
  }
  std::vector<std::int32_t> classes(static_cast<std::size_t>(samples));
  for (auto _ : state)
  {
    mend::buildLabelMatrix(set.manifest,
                           label,
                           settings,
                           counts,
                           features,
                           static_cast<std::size_t>(state.range(1)),
                           columns.data(),
                           classes.data());
    benchmark::DoNotOptimize(matrix.data());
  }
  mend::setParallelThreadCount(saved);
  state.counters["samples"] = static_cast<double>(samples);
  // Eight bytes per double, in units of a million bytes: 500,000 samples of 100 features would
  // show as 400.
  state.counters["matrixMB"] = static_cast<double>(samples * features * 8) / 1e6;
}
// The first two rows compare thread counts with one subject held at a time, the rest compare 1, 4
// and 10 subjects at all threads. hardware_concurrency may return 0, hence the lower bound of 1.
// Wall time decides the iteration count, and CPU time is taken over the whole process so that the
// work of other threads is counted too.
BENCHMARK(BM_buildLabelMatrix)
  ->ArgNames({ "threads", "atOnce" })
  ->Args({ 1, 1 })
  ->Args({ static_cast<long>(std::max(1u, std::thread::hardware_concurrency())), 1 })
  ->Args({ static_cast<long>(std::max(1u, std::thread::hardware_concurrency())), 4 })
  ->Args({ static_cast<long>(std::max(1u, std::thread::hardware_concurrency())), 10 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->MeasureProcessCPUTime();

} // namespace
