// Parallel loop over ITK's thread pool with exceptions carried out of the workers.
#include "common/parallel.h"

#include "itkMultiThreaderBase.h"

#include <algorithm>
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

void
parallelChunks(std::size_t count, const std::function<void(std::size_t first, std::size_t last)> & body)
{
  if (count == 0)
  {
    return;
  }
  const std::size_t threads = parallelThreadCount();
  if (threads <= 1 || count == 1)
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
    [&](itk::SizeValueType chunk) {
      const std::size_t first = count * chunk / chunks;
      const std::size_t last = count * (chunk + 1) / chunks;
      try
      {
        body(first, last);
      }
      catch (...)
      {
        failures[chunk] = std::current_exception();
      }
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

} // namespace mend
