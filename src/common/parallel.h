// The one parallel-loop helper: every parallel loop of the system goes
// through it, over ITK's thread pool.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mend
{

/// Calls `body(first, last)` on disjoint chunks that together cover [0, count),
/// spread over ITK's thread pool. An exception thrown in a chunk is caught there
/// and rethrown after the loop (the one of the lowest chunk, so the outcome does
/// not depend on timing). Results must not depend on how the range is cut:
/// write only to disjoint places, and keep floating-point sums sequential or
/// combine them in chunk order. A call made inside a chunk runs its body in
/// the calling thread (nested loops would otherwise wait for each other's
/// workers). The first call sets up ITK's lazily created
/// globals on the calling thread, so that workers may read and write images.
void
parallelChunks(std::size_t count, const std::function<void(std::size_t first, std::size_t last)> & body);

/// The same, in chunks of at least `minChunk` items (at most one per
/// `minChunk`, so a count of less than twice that runs in the calling
/// thread): for loops whose items are so cheap that waking a worker costs
/// more than the items it would take. Every thread woken waits for the
/// slowest, and on a busy machine for a free core.
void
parallelChunks(std::size_t count,
               std::size_t minChunk,
               const std::function<void(std::size_t first, std::size_t last)> & body);

/// Calls `work(item, worker)` for every item below `count`, on at most
/// `workers` threads at a time (worker: 0 to workers - 1, one thread's for its
/// whole run), each thread taking the next item in order, so the items under
/// way at any moment are neighbours. After a failure no further item is taken;
/// every item before the failed one has been taken already and runs to its
/// end, so the failure rethrown, that of the lowest failing item, does not
/// depend on timing.
void
parallelInOrder(std::size_t count,
                std::size_t workers,
                const std::function<void(std::size_t item, std::size_t worker)> & work);

/// The number of worker threads parallelChunks uses.
unsigned int
parallelThreadCount();

/// Sets the number of worker threads (call first thing in main, before any
/// ITK filter or threader exists). 0 keeps the count as it is: ITK's default,
/// or the one useCpuSetThreadCount chose.
void
setParallelThreadCount(unsigned int threads);

/// The CPUs a control group's CPU quota gives: ceil(quota / period), at least
/// 1, from each of `folders` (a group's and its parents', the lowest quota
/// binds): cgroup v2's cpu.max ("150000 100000"; "max 100000" sets none) when
/// `unified`, v1's cpu.cfs_quota_us (-1 sets none) and cpu.cfs_period_us
/// otherwise. 0 when none sets a quota (missing files and garbage set none).
unsigned int
cpuQuotaThreads(const std::vector<std::string> & folders, bool unified);

/// The CPUs this process may run on: those of its affinity mask (taskset, a
/// batch system's CPU set), lowered to its control group's CPU quota when one
/// is set (a SLURM allocation may give either). 0 when neither is known.
unsigned int
cpuSetThreadCount();

/// Lowers ITK's default thread count to cpuSetThreadCount() unless a count
/// was chosen: by an earlier setParallelThreadCount, or by the environment
/// variables ITK reads (ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS, NSLOTS or the
/// ones ITK_NUMBER_OF_THREADS_ENV_LIST names). Every program's guarded entry
/// calls it first, before any ITK filter or threader exists.
void
useCpuSetThreadCount();

} // namespace mend
