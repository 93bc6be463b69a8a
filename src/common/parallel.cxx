// Parallel loop over ITK's thread pool with exceptions carried out of the workers.
#include "common/parallel.h"

#include "itkDataObject.h"
#include "itkImageIOFactory.h"
#include "itkMultiThreaderBase.h"
#include "itkOutputWindow.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace mend
{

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
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(std::max(threads, 1u));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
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
  if (count == 0)
  {
    return;
  }
  static const bool itkPrepared = prepareItkGlobals();
  (void)itkPrepared;
  const std::size_t threads = parallelThreadCount();
  if (threads <= 1 || count == 1 || insideChunk)
  {
    body(0, count);
    return;
  }
  // A few chunks per thread even out uneven work without much overhead.
  const std::size_t chunks = std::min(count, threads * 4);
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
