// labelMend at whole-brain scale: a 256 x 256 x 256 host parcelled into 10
// (or 40) labels, one intensity feature image, 800 weak learners per label
// with the default settings (patch radius 1, dilation 1). Each run is the
// whole program (read, correct, write) in a process of its own, so that the
// thread count is the process's own and its peak memory can be read:
//   mendBench --benchmark_filter=wholeBrain
// prints, side by side, the plain rule (full posterior maps, images re-read
// per label) and the run, at 1 thread and at all threads, with the peak
// resident memory of each run (peakMiB), its processor time (cpuSeconds) and
// the image size (imageMiB); and, as BM_wholeBrainLimit, what the machine
// allows for the same run.
#include "common/imageFiles.h"
#include "common/nullStream.h"
#include "common/parallel.h"
#include "driver/correctionRun.h"
#include "limitKernels.h"
#include "reference/correctionRun.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h> // the library's own: mendCommon links it

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // The image library picks the format, compression included, from the name.
  const std::string extension = state.range(3) == 3 ? ".nii" : ".nii.gz";
  std::vector<std::string> words = { "labelMend",   folder + "/host" + extension,
                                     folder + "/m", folder + "/out" + extension,
                                     "-f",          folder + "/t1" + extension };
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
    // Each run must write the file its row names, not one left by another row.
    if (!std::filesystem::remove(words[3]))
    {
      state.SkipWithError("labelMend wrote no file of the row's name");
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

// What the machine allows for the run of the 10-label scene: the votes of
// every label's 800 stumps over its region (the label dilated by the models'
// radius 1), reading the two .nii inputs whole and writing and syncing an
// output of their size, and for .nii.gz the one-thread inflation of the two
// inputs (a stream of one gzip member can only be inflated in order) and the
// deflation of the output at zlib's default level, which independent blocks
// could spread over all threads. No image library: the files are read as
// bytes. Argument: thread count (0: all).
std::vector<float>
rawVoxels(const std::string & name)
{
  std::ifstream file(name, std::ios::binary);
  std::vector<char> header(352);
  file.read(header.data(), static_cast<std::streamsize>(header.size()));
  float offset = 0;
  std::memcpy(&offset, header.data() + 108, sizeof offset);
  file.seekg(static_cast<std::streamoff>(offset));
  std::vector<float> voxels(std::size_t{ side } * side * side);
  file.read(reinterpret_cast<char *>(voxels.data()), static_cast<std::streamsize>(voxels.size() * sizeof(float)));
  if (!file)
  {
    voxels.clear();
  }
  return voxels;
}

// The voxels of each label's dilation by one voxel (a 3x3x3 cube).
std::vector<std::size_t>
regionSizes(const std::vector<float> & host, int labels)
{
  const std::size_t n = side;
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> mask(host.size());
  std::vector<std::uint8_t> grown(host.size());
  for (int label = 1; label <= labels; ++label)
  {
    for (std::size_t v = 0; v < host.size(); ++v)
    {
      mask[v] = host[v] == static_cast<float>(label) ? 1 : 0;
    }
    for (const std::size_t stride : { std::size_t{ 1 }, n, n * n })
    {
      for (std::size_t v = 0; v < mask.size(); ++v)
      {
        const std::size_t along = v / stride % n;
        grown[v] = static_cast<std::uint8_t>(mask[v] | (along > 0 ? mask[v - stride] : 0) |
                                             (along + 1 < n ? mask[v + stride] : 0));
      }
      mask.swap(grown);
    }
    sizes.push_back(static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{ 1 })));
  }
  return sizes;
}

double
secondsOf(const std::function<void()> & work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void
BM_wholeBrainLimit(benchmark::State & state)
{
  const unsigned threads =
    state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(state.range(0));
  constexpr int labels = 10;
  const std::string & folder = sceneFolder(labels);
  const std::vector<float> host = rawVoxels(folder + "/host.nii");
  const std::vector<float> intensity = rawVoxels(folder + "/t1.nii");
  if (host.empty() || intensity.empty())
  {
    state.SkipWithError("the scene's .nii files are unreadable");
    return;
  }
  const std::vector<std::size_t> sizes = regionSizes(host, labels);
  std::size_t regionVoxels = 0;
  std::vector<std::vector<mendLimit::limitStump>> models;
  for (int label = 1; label <= labels; ++label)
  {
    regionVoxels += sizes[static_cast<std::size_t>(label - 1)];
    models.push_back(mendLimit::drawStumps(1, learners, side, side, static_cast<unsigned>(label)));
  }
  std::vector<float> posteriors(host.size());
  std::vector<char> bytes(host.size() * sizeof(float) + 352);
  std::vector<double> decideTimes, fileTimes, inflateTimes, deflateTimes;
  for (auto _ : state)
  {
    decideTimes.push_back(secondsOf(
      [&]
      {
        for (std::size_t l = 0; l < models.size(); ++l)
        {
          // The region as a range of voxels clear of the volume's faces.
          const std::ptrdiff_t first = std::ptrdiff_t{ side } * side + side + 1;
          mendLimit::voteVoxels(
            host.data(), intensity.data(), side, side, first, sizes[l], models[l], posteriors.data(), threads);
        }
      }));
    fileTimes.push_back(secondsOf(
      [&]
      {
        for (const char * input : { "/host.nii", "/t1.nii" })
        {
          std::ifstream(folder + input, std::ios::binary)
            .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const std::string output = folder + "/limit.nii";
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        {
          state.SkipWithError("cannot write the limit's output");
        }
        if (fd >= 0)
        {
          ::close(fd);
        }
        std::filesystem::remove(output);
      }));
    inflateTimes.push_back(secondsOf(
      [&]
      {
        for (const char * input : { "/host.nii.gz", "/t1.nii.gz" })
        {
          gzFile file = gzopen((folder + input).c_str(), "rb");
          while (file != nullptr && gzread(file, bytes.data(), static_cast<unsigned>(bytes.size())) > 0)
          {
          }
          if (file != nullptr)
          {
            gzclose(file);
          }
        }
      }));
    deflateTimes.push_back(secondsOf(
      [&]
      {
        z_stream stream{};
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> packed(deflateBound(&stream, host.size() * sizeof(float)));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<float *>(host.data()));
        stream.avail_in = static_cast<uInt>(host.size() * sizeof(float));
        stream.next_out = packed.data();
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
      }));
    state.SetIterationTime(decideTimes.back() + fileTimes.back());
  }
  const auto median = [](std::vector<double> values)
  {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["threads"] = threads;
  state.counters["regionVoxels"] = static_cast<double>(regionVoxels);
  state.counters["decide_s"] = median(decideTimes);
  state.counters["files_s"] = median(fileTimes);
  state.counters["inflate_s"] = median(inflateTimes);
  state.counters["deflate_s"] = median(deflateTimes);
  state.counters["nii_s"] = median(decideTimes) + median(fileTimes);
  state.counters["gz_s"] =
    median(decideTimes) + median(fileTimes) + median(inflateTimes) + median(deflateTimes) / threads;
}
BENCHMARK(BM_wholeBrainLimit)
  ->ArgName("threads")
  ->Arg(1)
  ->Arg(0)
  ->Iterations(1)
  ->Repetitions(3)
  ->ReportAggregatesOnly(true)
  ->UseManualTime()
  ->Unit(benchmark::kSecond);

} // namespace
