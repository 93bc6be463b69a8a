// The orientation matrices of a NIfTI file as the NIfTI library computes
// them for ITK's reader, which takes them apart.
#pragma once

#include <string>

namespace mend
{

/// "is damaged: its header's voxel spacing or orientation is not a finite
/// number" when a matrix the NIfTI library makes of `fileName`'s header has an
/// entry ITK's decomposition cannot take; "" otherwise, and when the library
/// cannot make the matrices at all (ITK's reader then says what it thinks of
/// the file). Prints nothing.
std::string
orientationFault(const std::string & fileName);

} // namespace mend
