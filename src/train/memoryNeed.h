// How much memory training a label needs, and how much the machine has.
#pragma once

#include <cstdint>
#include <string>

namespace mend
{

/// Bytes of the sample matrix: samples x features doubles.
std::uint64_t
sampleMatrixBytes(std::int64_t samples, std::int64_t features);

/// Bytes the trainer holds at its peak for one label: the matrix, its sorted
/// index table (one 32-bit index per matrix entry), the transposition's bit
/// per entry, and the per-sample arrays (classes, weights, scores, prediction,
/// correctness, one node array per worker thread).
std::uint64_t
trainingBytes(std::int64_t samples, std::int64_t features, unsigned int threads);

/// The memory this process may use: the machine's physical memory, lowered
/// by a control-group limit when one is set. 0 when it cannot be found.
std::uint64_t
machineMemoryBytes();

/// The memory the system reports as available now (MemAvailable), 0 when unknown.
std::uint64_t
availableMemoryBytes();

/// The refusal of a label of `samples` x `features` that the trainer cannot
/// take (more than 2^31-1 samples) or that would need more than
/// `machineBytes` (0: unknown, no limit); "" when it may be trained.
std::string
memoryRefusal(int label, std::int64_t samples, std::int64_t features, unsigned int threads, std::uint64_t machineBytes);

/// "222.3 MB" (decimal megabytes, one decimal).
std::string
megabytesText(std::uint64_t bytes);

} // namespace mend
