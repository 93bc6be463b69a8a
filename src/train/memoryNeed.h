// How much memory training a label needs, and how much the machine has.
#pragma once

#include "common/memoryInfo.h"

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

/// The refusal of a label of `samples` x `features` that the trainer cannot
/// take (more than 2^31-1 samples) or that would need more than
/// `machineBytes` (0: unknown, no limit); "" when it may be trained.
std::string
memoryRefusal(int label, std::int64_t samples, std::int64_t features, unsigned int threads, std::uint64_t machineBytes);

} // namespace mend
