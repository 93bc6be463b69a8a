// The parallel loops over ITK's thread pool: coverage, order, failures, and
// the ITK globals they make before their workers start; the default thread
// count that follows the CPUs the process may use.
#include "common/parallel.h"
#include "common/controlGroup.h"
#include "common/guardedRun.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "itkSingleton.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace mendTest;

// Several workers even on a one-core machine, where the default of one thread
// would only ever run the inline path.
constexpr unsigned parallelTestThreads = 4;

TEST(ParallelChunks, CoversRangeOnceAndRethrowsLowestFailure)
{
  const threadCountGuard restore;
  mend::setParallelThreadCount(parallelTestThreads);
  ASSERT_EQ(mend::parallelThreadCount(), parallelTestThreads);
  for (std::size_t count : { 0u, 1u, 7u, 1000u })
  {
    std::vector<std::atomic<int>> hits(count);
    mend::parallelChunks(count,
                         [&](std::size_t first, std::size_t last)
                         {
                           for (std::size_t i = first; i < last; ++i)
                           {
                             ++hits[i];
                           }
                         });
    for (std::size_t i = 0; i < count; ++i)
    {
      EXPECT_EQ(hits[i], 1) << i;
    }
  }
  try
  {
    mend::parallelChunks(
      100, [](std::size_t first, std::size_t) { throw std::runtime_error("chunk " + std::to_string(first)); });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error & error)
  {
    EXPECT_STREQ(error.what(), "chunk 0");
  }
}

// Items taken in order by at most `workers` threads at once, each thread one
// worker slot; after a failure, the lowest failing item is the one rethrown
// and every item before it has run.
TEST(ParallelInOrder, EachItemOnceInOrderPerWorkerAndLowestFailureRethrown)
{
  const threadCountGuard restore;
  mend::setParallelThreadCount(parallelTestThreads);
  for (const std::size_t workers : { 0u, 1u, 3u, 9u })
  {
    const std::size_t count = 200;
    std::vector<std::atomic<int>> hits(count);
    std::vector<std::vector<std::size_t>> taken(std::max<std::size_t>(workers, 1));
    std::atomic<int> running{ 0 };
    std::atomic<int> mostAtOnce{ 0 };
    std::mutex lock;
    mend::parallelInOrder(count,
                          workers,
                          [&](std::size_t item, std::size_t worker)
                          {
                            const int now = ++running;
                            int seen = mostAtOnce.load();
                            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now))
                            {
                            }
                            ++hits[item];
                            {
                              const std::lock_guard<std::mutex> guard(lock);
                              ASSERT_LT(worker, taken.size()) << workers << " workers";
                              taken[worker].push_back(item);
                            }
                            --running;
                          });
    for (std::size_t i = 0; i < count; ++i)
    {
      EXPECT_EQ(hits[i], 1) << workers << " workers, item " << i;
    }
    EXPECT_LE(mostAtOnce.load(), static_cast<int>(std::max<std::size_t>(workers, 1))) << workers << " workers";
    for (const auto & items : taken)
    {
      EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << workers << " workers";
    }
  }

  std::vector<std::atomic<int>> ran(100);
  try
  {
    mend::parallelInOrder(100,
                          3,
                          [&](std::size_t item, std::size_t)
                          {
                            ++ran[item];
                            if (item == 40 || item == 60)
                            {
                              throw std::runtime_error("item " + std::to_string(item));
                            }
                          });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error & error)
  {
    EXPECT_STREQ(error.what(), "item 40");
  }
  for (std::size_t i = 0; i < 40; ++i)
  {
    EXPECT_EQ(ran[i], 1) << i;
  }
  std::size_t counted = 0;
  mend::parallelInOrder(0, 3, [&](std::size_t, std::size_t) { ++counted; });
  EXPECT_EQ(counted, 0u);
}

// Whether the loop makes ITK's globals before its workers start shows only
// where nothing has touched ITK yet, so the loop runs in a fresh process of
// this program (a death test run as "threadsafe" starts one that runs this
// case alone), whatever ran before it here.
TEST(ParallelChunks, MakesItkGlobalsBeforeWorkersStart)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      mend::setParallelThreadCount(parallelTestThreads);
      std::vector<std::string> missing;
      std::mutex lock;
      mend::parallelChunks(
        8,
        [&](std::size_t, std::size_t)
        {
          for (const char * name : { "GlobalReleaseDataFlag", "GlobalWarningDisplay", "DefaultDoublePrecision" })
          {
            if (itk::SingletonIndex::GetInstance()->GetGlobalInstance<void>(name) == nullptr)
            {
              const std::lock_guard<std::mutex> guard(lock);
              missing.emplace_back(name);
            }
          }
        });
      for (const std::string & name : missing)
      {
        std::fprintf(stderr, "missing %s\n", name.c_str());
      }
      std::exit(missing.empty() ? 0 : 1);
    },
    testing::ExitedWithCode(0),
    "");
}

// The CPU controller's own hierarchy, not cpuacct's or cpuset's, whose names
// begin alike; the unified tree when no v1 hierarchy has it.
TEST(CpuQuota, FoldersOfTheCpuController)
{
  const std::string v1Mounts = "34 32 0:31 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
                               "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
                               "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string v2Mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  const struct
  {
    const char * what;
    std::string cgroup;
    std::string mounts;
    std::vector<std::string> folders;
    bool unified;
  } cases[] = {
    { "v1, cpu shares its hierarchy with cpuacct",
      "3:cpuset:/\n2:cpu,cpuacct:/slurm/uid_1/job_7\n0::/\n",
      v1Mounts,
      { "/sys/fs/cgroup/cpu,cpuacct/slurm/uid_1/job_7",
        "/sys/fs/cgroup/cpu,cpuacct/slurm/uid_1",
        "/sys/fs/cgroup/cpu,cpuacct/slurm",
        "/sys/fs/cgroup/cpu,cpuacct" },
      false },
    { "v1, only cpuacct and cpuset in the process's groups", "3:cpuset:/a\n2:cpuacct:/a\n", v1Mounts, {}, false },
    { "v2",
      "0::/system.slice/job.scope\n",
      v2Mounts,
      { "/sys/fs/cgroup/system.slice/job.scope", "/sys/fs/cgroup/system.slice", "/sys/fs/cgroup" },
      true },
    { "hybrid: cpu under v1 wins over the unified tree",
      "2:cpu,cpuacct:/c\n0::/u\n",
      v2Mounts + v1Mounts,
      { "/sys/fs/cgroup/cpu,cpuacct/c", "/sys/fs/cgroup/cpu,cpuacct" },
      false },
  };
  for (const auto & c : cases)
  {
    const mend::controlGroupFolders groups = mend::controlGroupFoldersOf("cpu", c.cgroup, c.mounts);
    EXPECT_EQ(groups.folders, c.folders) << c.what;
    EXPECT_EQ(groups.unified, c.unified) << c.what;
  }
}

// Each group's folder holds the files its case gives (a missing name is a
// missing file); the lowest quota of the folders is the CPU count.
TEST(CpuQuota, ThreadsFromEachKindOfQuotaFile)
{
  using folderFiles = std::map<std::string, std::string>;
  const struct
  {
    const char * what;
    bool unified;
    std::vector<folderFiles> folders; // the process's own group first
    unsigned expected;
  } cases[] = {
    { "v2 without a quota", true, { { { "cpu.max", "max 100000\n" } } }, 0 },
    { "v2, one and a half CPUs round up", true, { { { "cpu.max", "150000 100000\n" } } }, 2 },
    { "v2, exactly two CPUs", true, { { { "cpu.max", "200000 100000\n" } } }, 2 },
    { "v2, a sliver of a CPU is still one", true, { { { "cpu.max", "1000 100000\n" } } }, 1 },
    { "v2, a period other than the usual", true, { { { "cpu.max", "300000 50000\n" } } }, 6 },
    { "v2, missing file", true, { {} }, 0 },
    { "v2, empty file", true, { { { "cpu.max", "" } } }, 0 },
    { "v2, quota without period", true, { { { "cpu.max", "150000\n" } } }, 0 },
    { "v2, a third word", true, { { { "cpu.max", "150000 100000 7\n" } } }, 0 },
    { "v2, period 0", true, { { { "cpu.max", "150000 0\n" } } }, 0 },
    { "v2, negative quota", true, { { { "cpu.max", "-150000 100000\n" } } }, 0 },
    { "v2, garbage", true, { { { "cpu.max", "1.5e5 1e5\n" } } }, 0 },
    { "v2, a number too long to be one", true, { { { "cpu.max", "9999999999999999999999 100000\n" } } }, 0 },
    { "v2 names, v1 files", true, { { { "cpu.cfs_quota_us", "150000\n" }, { "cpu.cfs_period_us", "100000\n" } } }, 0 },
    { "v1 without a quota", false, { { { "cpu.cfs_quota_us", "-1\n" }, { "cpu.cfs_period_us", "100000\n" } } }, 0 },
    { "v1, two and a half CPUs",
      false,
      { { { "cpu.cfs_quota_us", "250000\n" }, { "cpu.cfs_period_us", "100000\n" } } },
      3 },
    { "v1, period missing", false, { { { "cpu.cfs_quota_us", "250000\n" } } }, 0 },
    { "v1, garbage quota", false, { { { "cpu.cfs_quota_us", "lots\n" }, { "cpu.cfs_period_us", "100000\n" } } }, 0 },
    { "v1 names, v2 file", false, { { { "cpu.max", "150000 100000\n" } } }, 0 },
    { "v2, a parent's lower quota binds",
      true,
      { { { "cpu.max", "400000 100000\n" } }, { { "cpu.max", "max 100000\n" } }, { { "cpu.max", "200000 100000\n" } } },
      2 },
    { "v2, the own group's lower quota binds",
      true,
      { { { "cpu.max", "100000 100000\n" } }, { { "cpu.max", "800000 100000\n" } } },
      1 },
    { "v1, a parent's quota where the own group has none",
      false,
      { { { "cpu.cfs_quota_us", "-1\n" }, { "cpu.cfs_period_us", "100000\n" } },
        { { "cpu.cfs_quota_us", "300000\n" }, { "cpu.cfs_period_us", "100000\n" } } },
      3 },
    { "no folders", true, {}, 0 },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < c.folders.size(); ++i)
    {
      folders.push_back(dir.file("group" + std::to_string(i)));
      ASSERT_EQ(mkdir(folders.back().c_str(), 0700), 0) << folders.back();
      for (const auto & file : c.folders[i])
      {
        std::ofstream(folders.back() + "/" + file.first) << file.second;
      }
    }
    EXPECT_EQ(mend::cpuQuotaThreads(folders, c.unified), c.expected) << c.what;
  }
  // This process: whatever its CPU set, it may run on at least one CPU.
  EXPECT_GE(mend::cpuSetThreadCount(), 1u);
}

namespace
{

// The environment variables ITK reads its thread count from.
const char * const itkThreadVariables[] = { "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS",
                                            "NSLOTS",
                                            "ITK_NUMBER_OF_THREADS_ENV_LIST" };

// The lowest CPU of this process's affinity mask, -1 when it cannot be read.
int
firstAllowedCpu()
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0)
  {
    return -1;
  }
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
  {
    if (CPU_ISSET(cpu, &mask))
    {
      return static_cast<int>(cpu);
    }
  }
  return -1;
}

} // namespace

// Every program's guarded entry sets the thread count before its body runs:
// on one CPU the default is one thread, unless the count was chosen, by the
// program or by one of ITK's environment variables (the last of ITK's list
// that is set, and not 0). Each case runs in a fresh process of this program,
// where no thread count has been set and ITK has made no threader yet.
TEST(CpuSet, GuardedEntryTakesTheCpuSetUnlessACountIsChosen)
{
  const int cpu = firstAllowedCpu();
  if (cpu < 0)
  {
    GTEST_SKIP() << "the affinity mask cannot be read";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct
  {
    const char * what;
    std::vector<std::pair<const char *, const char *>> environment;
    unsigned chosenFirst; // setParallelThreadCount before the entry; 0 for none
    int expected;
  } cases[] = {
    { "nothing chosen", {}, 0, 1 },
    { "ITK's variable", { { "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS", "3" } }, 0, 3 },
    { "ITK's variable at 0 leaves the choice to the platform",
      { { "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS", "0" } },
      0,
      1 },
    { "Grid Engine's slots", { { "NSLOTS", "2" } }, 0, 2 },
    { "ITK's variable comes after the slots",
      { { "NSLOTS", "2" }, { "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS", "3" } },
      0,
      3 },
    { "a list of its own", { { "ITK_NUMBER_OF_THREADS_ENV_LIST", "MY_CORES" }, { "MY_CORES", "4" } }, 0, 4 },
    { "a list of its own leaves NSLOTS out",
      { { "ITK_NUMBER_OF_THREADS_ENV_LIST", "MY_CORES" }, { "NSLOTS", "2" } },
      0,
      1 },
    { "the program chose", {}, 3, 3 },
  };
  for (const auto & c : cases)
  {
    EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(cpu), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
        {
          std::exit(100);
        }
        for (const char * name : itkThreadVariables)
        {
          unsetenv(name);
        }
        for (const auto & variable : c.environment)
        {
          setenv(variable.first, variable.second, 1);
        }
        mend::setParallelThreadCount(c.chosenFirst);
        std::ostringstream out;
        std::ostringstream err;
        std::exit(mend::runGuarded("test", out, err, []() { return static_cast<int>(mend::parallelThreadCount()); }));
      },
      testing::ExitedWithCode(c.expected),
      "")
      << c.what;
  }
}

// trainMend says and records how many threads it ran on: under taskset, as
// many as the CPUs it was given, unless --threads or ITK's variable says
// otherwise. Skipped where taskset is missing or the CPUs cannot be set.
TEST(CpuSet, TrainMendUnderTasksetRunsOnItsCpus)
{
  tempDir dir;
  VolumePointer host = createImage({ 10, 10, 10 }, 0.0f);
  VolumePointer manual = createImage({ 10, 10, 10 }, 0.0f);
  VolumePointer feature = createImage({ 10, 10, 10 }, 0.0f);
  for (long z = 0; z < 10; ++z)
  {
    for (long y = 0; y < 10; ++y)
    {
      for (long x = 0; x < 10; ++x)
      {
        const bool inHost = x >= 3 && x <= 6 && y >= 3 && y <= 6 && z >= 3 && z <= 6;
        const bool inManual = x >= 3 && x <= 7 && y >= 3 && y <= 6 && z >= 3 && z <= 6;
        setVoxel(*host, x, y, z, inHost ? 1.0f : 0.0f);
        setVoxel(*manual, x, y, z, inManual ? 1.0f : 0.0f);
        setVoxel(*feature, x, y, z, inManual ? 100.0f + static_cast<float>(x) : static_cast<float>(y));
      }
    }
  }
  writeImage(*host, dir.file("s0-host.nii.gz"));
  writeImage(*manual, dir.file("s0-manual.nii.gz"));
  writeImage(*feature, dir.file("s0-t1.nii.gz"));
  const std::string manifest =
    writeManifest(dir, "subject\thost\tmanual\tfeature1\ns0\ts0-host.nii.gz\ts0-manual.nii.gz\ts0-t1.nii.gz\n");

  // env clears ITK's variables of the calling shell and finds taskset on the PATH.
  std::vector<std::string> clean{ "-u", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS", "-u", "NSLOTS",
                                  "-u", "ITK_NUMBER_OF_THREADS_ENV_LIST" };
  const std::string env = "/usr/bin/env";
  if (!fileExists(env))
  {
    GTEST_SKIP() << env << " is missing";
  }
  const struct
  {
    const char * cpus;
    std::vector<std::string> environment;
    std::vector<std::string> options;
    int expected;
  } cases[] = {
    { "0", {}, {}, 1 },
    { "0,1", {}, {}, 2 },
    { "0", {}, { "--threads", "3" }, 3 },
    { "0", { "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=2" }, {}, 2 },
  };
  int ran = 0;
  for (const auto & c : cases)
  {
    std::vector<std::string> probe = clean;
    probe.insert(probe.end(), { "taskset", "-c", c.cpus, "true" });
    if (runProgram(env, probe).exitCode != 0)
    {
      continue; // taskset missing, or these CPUs are not this process's to give
    }
    ++ran;
    const std::string where = std::string("taskset -c ") + c.cpus;
    const std::string prefix = dir.file(std::string("model") + std::to_string(ran));
    std::vector<std::string> words = clean;
    words.insert(words.end(), c.environment.begin(), c.environment.end());
    words.insert(words.end(),
                 { "taskset", "-c", c.cpus, toolPath("trainMend"), manifest, prefix, "--iterations", "2" });
    words.insert(words.end(), c.options.begin(), c.options.end());
    const runResult run = runProgram(env, words);
    ASSERT_EQ(run.exitCode, 0) << where << "\n" << run.out << run.err;
    EXPECT_TRUE(contains(run.out, ", " + std::to_string(c.expected) + " threads\n")) << where << "\n" << run.out;
    const nlohmann::json provenance = nlohmann::json::parse(readTextFile(prefix + "-trainMend.json"));
    EXPECT_EQ(provenance["options"]["threads"], c.expected) << where;
  }
  if (ran == 0)
  {
    GTEST_SKIP() << "taskset is missing or cannot set CPU 0";
  }
}
