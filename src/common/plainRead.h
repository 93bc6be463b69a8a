// Reading the bytes of an uncompressed image file into memory, pieces of it
// on several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mend
{

/// Reads the first `count` bytes of the file `fileName` into `into` (fewer
/// when the file is shorter) and gives the file's size, which is what
/// readStream counts for a plain file. Nothing when the file cannot be opened
/// or starts with the gzip magic bytes, or when a read fails: readStream then
/// reads it and words what is wrong.
std::optional<std::uint64_t>
readPlainInParallel(const std::string & fileName, unsigned char * into, std::uint64_t count);

} // namespace mend
