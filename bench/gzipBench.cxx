// Reading and writing a compressed float NIfTI image of a whole-brain
// phantom (256 x 128 x 256, 32 MiB of floats): ITK's one zlib stream
// (MEND_GZIP=itk) against the gzip blocks, at one thread and at all, and
// zlib's strict pass over the file alone (what a read inflated before).
#include "common/gzipStream.h"
#include "common/imageFiles.h"
#include "common/parallel.h"
#include "phantom/wholeBrain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// The image and its two files (ITK's stream, the blocks), made once.
struct gzipScene
{
  mend::VolumePointer image;
  std::string folder;
  std::string itkFile;
  std::string blocksFile;

  gzipScene()
  {
    image = mend::makeWholeBrainPhantom(1, 1).image;
    const char * tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/mendGzipXXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
    {
      std::abort();
    }
    folder = pattern;
    itkFile = folder + "/itk.nii.gz";
    blocksFile = folder + "/blocks.nii.gz";
    setenv("MEND_GZIP", "itk", 1);
    mend::writeVolumeCompletely(mend::VolumeWriter::New(), image, itkFile);
    unsetenv("MEND_GZIP");
    mend::writeVolumeCompletely(mend::VolumeWriter::New(), image, blocksFile);
  }
  ~gzipScene() { std::filesystem::remove_all(folder); }
};

const gzipScene &
scene()
{
  static const gzipScene made;
  return made;
}

unsigned
threadsOf(const benchmark::State & state)
{
  return state.range(1) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                             : static_cast<unsigned>(state.range(1));
}

// Arguments: the file (0: ITK's stream, 1: blocks), threads (0: all).
void
BM_gzipRead(benchmark::State & state)
{
  const gzipScene & files = scene();
  mend::setParallelThreadCount(threadsOf(state));
  const std::string & file = state.range(0) == 0 ? files.itkFile : files.blocksFile;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(mend::readVolume(file).GetPointer());
  }
  state.counters["threads"] = threadsOf(state);
}

// Arguments: the writer (0: ITK's stream, 1: blocks), threads (0: all).
// The whole write: the file, its check and its sync.
void
BM_gzipWrite(benchmark::State & state)
{
  const gzipScene & files = scene();
  mend::setParallelThreadCount(threadsOf(state));
  if (state.range(0) == 0)
  {
    setenv("MEND_GZIP", "itk", 1);
  }
  const std::string file = files.folder + "/written.nii.gz";
  for (auto _ : state)
  {
    mend::writeVolumeCompletely(mend::VolumeWriter::New(), files.image, file);
  }
  unsetenv("MEND_GZIP");
  state.counters["threads"] = threadsOf(state);
}

// zlib's strict pass over ITK's stream, every byte inflated and dropped.
void
BM_gzipZlibPass(benchmark::State & state)
{
  const gzipScene & files = scene();
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(mend::readStream(files.itkFile, 0, true).total);
  }
}

void
gzipCases(benchmark::internal::Benchmark * b)
{
  b->ArgNames({ "blocks", "threads" });
  for (const int blocks : { 0, 1 })
  {
    for (const int threads : { 1, 0 })
    {
      b->Args({ blocks, threads });
    }
  }
}

BENCHMARK(BM_gzipRead)
  ->Apply(gzipCases)
  ->Repetitions(5)
  ->ReportAggregatesOnly(true)
  ->Unit(benchmark::kMillisecond)
  ->MeasureProcessCPUTime()
  ->UseRealTime();
BENCHMARK(BM_gzipWrite)
  ->Apply(gzipCases)
  ->Repetitions(5)
  ->ReportAggregatesOnly(true)
  ->Unit(benchmark::kMillisecond)
  ->MeasureProcessCPUTime()
  ->UseRealTime();
BENCHMARK(BM_gzipZlibPass)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace
