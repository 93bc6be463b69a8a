// labelMend at whole-brain scale: a 256 x 256 x 256 host parcelled into 10
// (or 40) labels, one intensity feature image, 800 weak learners per label
// with the default settings (patch radius 1, dilation 1). Each run is the
// whole program (read, correct, write) in a process of its own, so that the
// thread count is the process's own and its peak memory can be read:
//   mendBench --benchmark_filter=wholeBrain
// prints, side by side, the plain rule (full posterior maps, images re-read
// per label) and the run, at 1 thread and at all threads, with the peak
// resident memory of each run (peakMiB), its processor time (cpuSeconds) and
// the image size (imageMiB).
#include "common/imageFiles.h"
#include "common/nullStream.h"
#include "common/parallel.h"
#include "driver/correctionRun.h"
#include "reference/correctionRun.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr unsigned side = 256;
constexpr int learners = 800;

// The brain: an ellipsoid with a wavy surface, parcelled among `labels` seeds
// by nearest distance (with a slow warp, so borders are not flat planes);
// intensity: a contrast per label, a smooth bias field and noise.
void
writeScene(const std::string & folder, int labels)
{
  mend::Volume::RegionType region;
  region.SetSize({ { side, side, side } });
  auto make = [&]
  {
    auto volume = mend::Volume::New();
    volume->SetRegions(region);
    mend::Volume::SpacingType spacing;
    spacing.Fill(0.94);
    volume->SetSpacing(spacing);
    volume->Allocate();
    volume->FillBuffer(0.0f);
    return volume;
  };
  auto host = make();
  auto intensity = make();
  std::mt19937 random(static_cast<std::mt19937::result_type>(2024 + labels));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  std::vector<std::array<double, 3>> seeds;
  std::vector<float> contrast;
  while (static_cast<int>(seeds.size()) < labels)
  {
    const std::array<double, 3> s = { unit(random) * 2 - 1, unit(random) * 2 - 1, unit(random) * 2 - 1 };
    if (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] < 0.8)
    {
      seeds.push_back(s);
      contrast.push_back(static_cast<float>(60.0 + 80.0 * unit(random)));
    }
  }
  float * h = host->GetBufferPointer();
  float * f = intensity->GetBufferPointer();
  for (unsigned z = 0; z < side; ++z)
    for (unsigned y = 0; y < side; ++y)
      for (unsigned x = 0; x < side; ++x, ++h, ++f)
      {
        const double u = (x - 128.0) / 100.0, v = (y - 128.0) / 118.0, w = (z - 128.0) / 90.0;
        const double wave = 0.06 * std::sin(5 * u + 2 * w) * std::cos(4 * v);
        const double bias = 1.0 + 0.15 * std::sin(2.0 * u + 1.0) * std::cos(1.5 * w);
        float value = 10.0f + noise(random);
        if (u * u + v * v + w * w < (1.0 + wave) * (1.0 + wave))
        {
          const double pu = u + 0.15 * std::sin(3 * w), pv = v + 0.15 * std::sin(3 * u),
                       pw = w + 0.15 * std::sin(3 * v);
          int best = 0;
          double nearest = 1e9;
          for (int s = 0; s < labels; ++s)
          {
            const std::array<double, 3> & seed = seeds[static_cast<std::size_t>(s)];
            const double d =
              (pu - seed[0]) * (pu - seed[0]) + (pv - seed[1]) * (pv - seed[1]) + (pw - seed[2]) * (pw - seed[2]);
            if (d < nearest)
            {
              nearest = d;
              best = s;
            }
          }
          *h = static_cast<float>(best + 1);
          value = contrast[static_cast<std::size_t>(best)] + noise(random);
        }
        *f = static_cast<float>(value * bias);
      }
  auto writer = mend::VolumeWriter::New();
  mend::writeVolumeCompletely(writer, host, folder + "/host.nii.gz");
  mend::writeVolumeCompletely(writer, intensity, folder + "/t1.nii.gz");
  mend::writeVolumeCompletely(writer, host, folder + "/host.nii");
  mend::writeVolumeCompletely(writer, intensity, folder + "/t1.nii");
  // Models of the default settings: 800 random stumps over valid features,
  // thresholds where the features take their values.
  const int NFeature = 4 * 27 * 2 + 9;
  for (int label = 1; label <= labels; ++label)
  {
    std::ofstream param(folder + "/m-AdaBoostResults-param-Tlabel" + std::to_string(label));
    param << "1 1 1 1 1\n";
    std::ofstream weak(folder + "/m-AdaBoostResults-Tlabel" + std::to_string(label));
    for (int t = 1; t <= learners; ++t)
    {
      const int id = std::uniform_int_distribution<int>(0, NFeature - 1)(random);
      double threshold;
      if (id < 3)
      {
        threshold = unit(random) * 80 - 40; // position
      }
      else if (id < 3 + 54)
      {
        threshold = (id - 3) % 2 == 0 ? label - 0.5 : unit(random) * 60 - 30; // host label, centered intensity
      }
      else
      {
        threshold = (unit(random) - 0.5) * 2000; // products
      }
      weak << t << " " << 0.01 + 0.09 * unit(random) << " 0.1 " << id << " " << (unit(random) < 0.5 ? 1 : -1) << " "
           << threshold << " 0.1\n";
    }
  }
}

// A folder of its own per label count, made once per benchmark process.
const std::string &
sceneFolder(int labels)
{
  static std::string folders[2];
  std::string & folder = folders[labels == 10 ? 0 : 1];
  if (folder.empty())
  {
    const char * tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/mendWholeBrainXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
    {
      std::abort();
    }
    folder = name.data();
    static const struct removeAtExit
    {
      ~removeAtExit()
      {
        for (const std::string & made : folders)
        {
          if (!made.empty())
          {
            std::filesystem::remove_all(made);
          }
        }
      }
    } cleanup;
    // In a child, so that this process starts no image-library threads.
    const pid_t child = fork();
    if (child == 0)
    {
      writeScene(folder, labels);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return folder;
}

struct runMeasure
{
  double seconds = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;
  int status = -1;
};

runMeasure
runInChild(bool plain, unsigned threads, const std::vector<std::string> & words)
{
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0)
  {
    mend::setParallelThreadCount(threads);
    std::vector<const char *> argv;
    for (const std::string & word : words)
    {
      argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);
    const int status =
      plain ? mend::runCorrectionReference(
                static_cast<int>(words.size()), argv.data(), mend::nullStream(), mend::nullStream())
            : mend::runCorrection(static_cast<int>(words.size()), argv.data(), mend::nullStream(), mend::nullStream());
    _exit(status == 0 ? 0 : 1);
  }
  int status = 0;
  struct rusage usage
  {
  };
  wait4(child, &status, 0, &usage);
  runMeasure measure;
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  measure.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measure;
}

// Arguments: plain (1) or run (0), thread count (0: all), label count,
// options (0: none, 1: -p, 2: -mrf, 3: none, with uncompressed .nii files
// in and out, which leaves out the one-thread gzip work).
void
BM_wholeBrain(benchmark::State & state)
{
  const bool plain = state.range(0) == 1;
  const unsigned threads =
    state.range(1) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(state.range(1));
  const int labels = static_cast<int>(state.range(2));
  const std::string & folder = sceneFolder(labels);
  std::vector<std::string> words = { "labelMend", folder + "/host.nii.gz", folder + "/m", folder + "/out.nii.gz",
                                     "-f",        folder + "/t1.nii.gz" };
  if (state.range(3) == 1)
  {
    words.push_back("-p");
    words.push_back(folder + "/posterior%02d.nii.gz");
  }
  if (state.range(3) == 2)
  {
    words.push_back("-mrf");
    words.push_back("ICM[0.1,3]");
  }
  double peak = 0;
  double cpu = 0;
  for (auto _ : state)
  {
    const runMeasure measure = runInChild(plain, threads, words);
    if (measure.status != 0)
    {
      state.SkipWithError("labelMend failed");
      break;
    }
    state.SetIterationTime(measure.seconds);
    peak = std::max(peak, measure.peakMiB);
    cpu = measure.cpuSeconds;
  }
  state.counters["threads"] = threads;
  state.counters["peakMiB"] = peak;
  // Processor time of the run (all threads): over the wall time, the cores it kept busy.
  state.counters["cpuSeconds"] = cpu;
  state.counters["imageMiB"] = side * side * side * 4.0 / (1024.0 * 1024.0);
}

void
wholeBrainCases(benchmark::internal::Benchmark * b)
{
  b->ArgNames({ "plain", "threads", "labels", "options" });
  for (const int options : { 0, 3 })
  {
    for (const int threads : { 1, 0 })
    {
      for (const int plain : { 1, 0 })
      {
        b->Args({ plain, threads, 10, options });
      }
    }
  }
  for (const int plain : { 1, 0 })
  {
    b->Args({ plain, 0, 40, 0 });
    b->Args({ plain, 0, 10, 1 });
    b->Args({ plain, 0, 10, 2 });
  }
}

BENCHMARK(BM_wholeBrain)
  ->Apply(wholeBrainCases)
  ->Iterations(1)
  ->Repetitions(3)
  ->ReportAggregatesOnly(true)
  ->UseManualTime()
  ->Unit(benchmark::kSecond);

} // namespace
