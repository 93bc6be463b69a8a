// The memory this process may use: the machine's, its control group's limit,
// and what is resident now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// The limit files of the process's memory control group, from its own group
/// up to the root of the mounted hierarchy (a parent's limit binds too), found
/// from the texts of /proc/self/cgroup and /proc/self/mountinfo: memory.max
/// under cgroup v2, memory.limit_in_bytes under v1. Empty when neither names a
/// mounted memory hierarchy.
std::vector<std::string>
memoryLimitFiles(const std::string & cgroupText, const std::string & mountInfoText);

/// The lowest byte count among `files` (a file holding "max", no number or
/// missing sets no limit); 0 when none sets one.
std::uint64_t
lowestLimit(const std::vector<std::string> & files);

/// The memory this process may use: the machine's physical memory, lowered by
/// the limit of the process's own control group (or of a parent group) when
/// one is set. 0 when it cannot be found.
std::uint64_t
machineMemoryBytes();

/// The memory the process may still take now: what the system reports as
/// available (MemAvailable), lowered to the control group's limit less its
/// usage when a limit is set. 0 when unknown.
std::uint64_t
availableMemoryBytes();

/// Makes every block of 128 KiB or more a mapping of its own, returned to the
/// system when freed (glibc otherwise raises that bound up to 32 MiB as
/// blocks are freed, and then keeps freed images in each thread's arena, so
/// that a run's resident peak grows with its thread count beyond what it
/// holds); a no-op elsewhere. Call before the work that allocates the images.
void
returnLargeBlocksWhenFreed();

/// Returns the memory that freed blocks still hold to the system, where the
/// C library keeps it (glibc keeps freed images in each thread's arena, which
/// a later allocation of another size may never reuse); a no-op elsewhere.
void
releaseFreedMemory();

/// The process's resident memory now (VmRSS) and at its peak so far (VmHWM),
/// in bytes; 0 when unknown.
std::uint64_t
residentBytes();
std::uint64_t
peakResidentBytes();

} // namespace mend
