// SHA-256 of bytes and of files, for the checksums a provenance record cites.
#pragma once

#include <cstdint>
#include <string>

namespace mend
{

/// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string
sha256Hex(const std::string & bytes);

/// The SHA-256 digest of the whole file, read in blocks; MendError naming the
/// file when it cannot be opened or read to its end.
std::string
fileSha256Hex(const std::string & fileName);

} // namespace mend
