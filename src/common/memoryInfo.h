// How much memory this process may use: the machine's, its control group's
// limit, and what the system reports as available now.
#pragma once

#include <cstdint>
#include <string>

namespace mend
{

/// The limit of this process's own control group (cgroup v2 memory.max, or
/// v1 memory.limit_in_bytes, found through /proc/self/cgroup); 0 when none is set.
std::uint64_t
controlGroupLimitBytes();

/// The memory this process may use: the machine's physical memory, lowered
/// by a control-group limit when one is set. 0 when it cannot be found.
std::uint64_t
machineMemoryBytes();

/// The memory the system reports as available now (MemAvailable), 0 when unknown.
std::uint64_t
availableMemoryBytes();

/// The smaller of availableMemoryBytes and controlGroupLimitBytes (the known
/// ones); 0 when neither is known.
std::uint64_t
usableMemoryBytes();

/// "" when `need` bytes fit in `usable` (0: unknown, no limit), otherwise
/// "needs about <need> of memory (<what>) but only <usable> are available".
std::string
memoryShortfall(std::uint64_t need, const std::string & what, std::uint64_t usable);

/// "222.3 MB" (decimal megabytes, one decimal).
std::string
megabytesText(std::uint64_t bytes);

} // namespace mend
