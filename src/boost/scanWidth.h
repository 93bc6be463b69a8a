// The vector widths the trainer's stump scan can run at.
#pragma once

namespace mend
{

/// Vector widths of the stump scan (doubles per vector); all give the same bits.
enum class scanWidth
{
  automatic = 0, ///< the widest this processor has
  scalar = 1,
  sse2 = 2,
  avx2 = 4,
  avx512 = 8
};

/// Whether this processor runs the width (automatic and the portable widths always).
bool
scanWidthSupported(scanWidth width);

} // namespace mend
