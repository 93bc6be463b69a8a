// Parallel loop over ITK's thread pool with exceptions carried out of the workers.
#include "common/parallel.h"

#include "common/controlGroup.h"

#include "itkDataObject.h"
#include "itkImageIOFactory.h"
#include "itkMultiThreaderBase.h"
#include "itkOutputWindow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <sstream>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif

namespace mend
{

namespace
{

// Set once a count is chosen, so that the CPU set's count never overrides it.
std::atomic<bool> threadCountChosen{ false };

// A count of microseconds as the CPU controller's files write it; false for
// anything else ("max", -1, garbage). 18 digits cannot overflow.
bool
readMicroseconds(const std::string & word, std::uint64_t & value)
{
  if (word.empty() || word.size() > 18 || word.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  value = std::stoull(word);
  return true;
}

// ceil(quota / period), at least 1; 0 for no quota or a reading that is not one.
unsigned int
quotaCpus(const std::vector<std::string> & quota, const std::vector<std::string> & period)
{
  std::uint64_t quotaMicroseconds = 0;
  std::uint64_t periodMicroseconds = 0;
  if (quota.size() != 1 || period.size() != 1 || !readMicroseconds(quota[0], quotaMicroseconds) ||
      !readMicroseconds(period[0], periodMicroseconds) || periodMicroseconds == 0)
  {
    return 0;
  }
  // A quota of a fraction of a CPU still needs one thread to run at all.
  const std::uint64_t cpus =
    std::max<std::uint64_t>(1, (quotaMicroseconds + periodMicroseconds - 1) / periodMicroseconds);
  return static_cast<unsigned int>(std::min<std::uint64_t>(cpus, std::numeric_limits<unsigned int>::max()));
}

// The CPUs of the affinity mask; 0 when it cannot be read.
unsigned int
affinityCpus()
{
#if defined(__linux__)
  // The kernel refuses a mask shorter than its own: grow it until it fits.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{ 1 } << 20); cpus *= 2)
  {
    cpu_set_t * mask = CPU_ALLOC(cpus);
    if (mask == nullptr)
    {
      return 0;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, mask);
    const bool read = sched_getaffinity(0, bytes, mask) == 0;
    const int error = errno;
    const int count = read ? CPU_COUNT_S(bytes, mask) : 0;
    CPU_FREE(mask);
    if (read || error != EINVAL)
    {
      return count > 0 ? static_cast<unsigned int>(count) : 0;
    }
  }
#endif
  return 0;
}

// Whether ITK takes its default count from the environment: from the last
// variable of its list that is set, unless that reads as 0 (ITK then asks the
// platform; it takes the value as unsigned, so a negative one counts too).
bool
itkEnvironmentSetsThreads()
{
  const char * names = std::getenv("ITK_NUMBER_OF_THREADS_ENV_LIST");
  std::istringstream list(std::string(names != nullptr ? names : "NSLOTS") + ":ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS");
  const char * chosen = nullptr;
  std::string name;
  while (std::getline(list, name, ':'))
  {
    const char * value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr)
    {
      chosen = value;
    }
  }
  return chosen != nullptr && std::atoi(chosen) != 0;
}

} // namespace

unsigned int
parallelThreadCount()
{
  return std::max(1u, itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
}

void
setParallelThreadCount(unsigned int threads)
{
  if (threads > 0)
  {
    threadCountChosen.store(true);
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(std::max(threads, 1u));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
  }
}

unsigned int
cpuQuotaThreads(const std::vector<std::string> & folders, bool unified)
{
  unsigned int lowest = 0;
  for (const auto & folder : folders)
  {
    unsigned int cpus = 0;
    if (unified)
    {
      // "quota period", or "max period" for none.
      const std::vector<std::string> both = controlGroupFileWords(folder + "/cpu.max");
      if (both.size() == 2)
      {
        cpus = quotaCpus({ both[0] }, { both[1] });
      }
    }
    else
    {
      cpus = quotaCpus(controlGroupFileWords(folder + "/cpu.cfs_quota_us"),
                       controlGroupFileWords(folder + "/cpu.cfs_period_us"));
    }
    if (cpus > 0 && (lowest == 0 || cpus < lowest))
    {
      lowest = cpus;
    }
  }
  return lowest;
}

unsigned int
cpuSetThreadCount()
{
  const controlGroupFolders groups = ownControlGroupFolders("cpu");
  const unsigned int quota = cpuQuotaThreads(groups.folders, groups.unified);
  const unsigned int mask = affinityCpus();
  if (mask == 0 || quota == 0)
  {
    return std::max(mask, quota);
  }
  return std::min(mask, quota);
}

void
useCpuSetThreadCount()
{
  if (threadCountChosen.load() || itkEnvironmentSetsThreads())
  {
    return;
  }
  // ITK counts every CPU of the machine; only a lower count changes anything,
  // so an unrestricted process keeps ITK's own setting untouched.
  const unsigned int cpus = cpuSetThreadCount();
  if (cpus > 0 && cpus < itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads())
  {
    setParallelThreadCount(cpus);
  }
}

namespace
{

// ITK 5.2 creates its global singletons on first use without a lock. Workers
// that read their first images at the same moment would each create them (a
// leaked itk::Singleton<bool> now and then, or two threads inserting into ITK's
// index of globals at once). Touched once on the calling thread before any
// worker starts, every later use is a plain read.
bool
prepareItkGlobals()
{
  // The thread count and the thread pool are set up by the caller of the loop
  // anyway; these are the ones that reading and writing images touch first.
  itk::DataObject::GetGlobalReleaseDataFlag(); // the first pipeline update
  itk::Object::GetGlobalWarningDisplay();      // the first warning
  itk::OutputWindow::GetInstance();            // where that warning goes
  // Loads and registers the image IO factories and builds each IO once, which
  // sets up the globals of the IOs themselves (MetaImageIO's precision).
  itk::ImageIOFactory::CreateImageIO("", itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  return true;
}

// Set while a thread runs a chunk. A loop started inside a chunk runs in that
// thread: the pool's workers would otherwise all wait for inner chunks that no
// free worker is left to run.
thread_local bool insideChunk = false;

} // namespace

void
parallelChunks(std::size_t count, const std::function<void(std::size_t first, std::size_t last)> & body)
{
  parallelChunks(count, 1, body);
}

void
parallelChunks(std::size_t count,
               std::size_t minChunk,
               const std::function<void(std::size_t first, std::size_t last)> & body)
{
  if (count == 0)
  {
    return;
  }
  static const bool itkPrepared = prepareItkGlobals();
  (void)itkPrepared;
  const std::size_t threads = parallelThreadCount();
  // A few chunks per thread even out uneven work without much overhead.
  const std::size_t chunks = std::min(count / std::max<std::size_t>(minChunk, 1), threads * 4);
  if (threads <= 1 || chunks <= 1 || insideChunk)
  {
    body(0, count);
    return;
  }
  std::vector<std::exception_ptr> failures(chunks);
  auto threader = itk::MultiThreaderBase::New();
  threader->SetNumberOfWorkUnits(static_cast<itk::ThreadIdType>(std::min<std::size_t>(chunks, 65535)));
  // ITK 5.2 drops an exception thrown in a worker, so each chunk keeps its own.
  threader->ParallelizeArray(
    0,
    static_cast<itk::SizeValueType>(chunks),
    [&](itk::SizeValueType chunk)
    {
      const std::size_t first = count * chunk / chunks;
      const std::size_t last = count * (chunk + 1) / chunks;
      const bool wasInside = insideChunk;
      insideChunk = true;
      try
      {
        body(first, last);
      }
      catch (...)
      {
        failures[chunk] = std::current_exception();
      }
      insideChunk = wasInside;
    },
    nullptr);
  for (const auto & failure : failures)
  {
    if (failure)
    {
      std::rethrow_exception(failure);
    }
  }
}

void
parallelInOrder(std::size_t count,
                std::size_t workers,
                const std::function<void(std::size_t item, std::size_t worker)> & work)
{
  std::atomic<std::size_t> next{ 0 };
  std::atomic<bool> failed{ false };
  std::vector<std::exception_ptr> failures(count);
  parallelChunks(std::max<std::size_t>(1, std::min(workers, count)),
                 [&](std::size_t first, std::size_t last)
                 {
                   // Run inline (one thread, or inside a chunk), a single call
                   // covers every worker slot: it works as worker `first`.
                   (void)last;
                   for (;;)
                   {
                     if (failed.load())
                     {
                       return;
                     }
                     const std::size_t item = next.fetch_add(1);
                     if (item >= count)
                     {
                       return;
                     }
                     try
                     {
                       work(item, first);
                     }
                     catch (...)
                     {
                       failures[item] = std::current_exception();
                       failed.store(true);
                     }
                   }
                 });
  for (const auto & failure : failures)
  {
    if (failure)
    {
      std::rethrow_exception(failure);
    }
  }
}

} // namespace mend
