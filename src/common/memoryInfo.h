// How much memory this process may use: the machine's, its control group's
// limit, what the system reports as available now, and what the process holds.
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

/// The limit of this process's own control group, or of a parent group when
/// lower (the files of memoryLimitFiles); 0 when none is set.
std::uint64_t
controlGroupLimitBytes();

/// The memory this process may use: the machine's physical memory, lowered by
/// the control group's limit when one is set. 0 when it cannot be found.
std::uint64_t
machineMemoryBytes();

/// The memory the system reports as available now (MemAvailable), 0 when unknown.
std::uint64_t
availableMemoryBytes();

/// The memory the process may still take now: availableMemoryBytes, lowered
/// to what the control group (and each parent group with a limit) has left
/// under its limit. 0 when neither is known.
std::uint64_t
usableMemoryBytes();

/// "" when `need` bytes fit in `usable` (0: unknown, no limit), otherwise
/// "needs about <need> of memory (<what>) but only <usable> are available".
std::string
memoryShortfall(std::uint64_t need, const std::string & what, std::uint64_t usable);

/// "222.3 MB" (decimal megabytes, one decimal).
std::string
megabytesText(std::uint64_t bytes);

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
