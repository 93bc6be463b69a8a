// Synthetic whole-brain subjects: three nested tissue labels with a folded
// boundary, a host segmentation with a smooth systematic error, and an
// intensity image with tissue contrast, partial volume, noise and a bias
// field. They give training the size of a real whole-brain study.
#pragma once

#include "phantom/phantoms.h"

#include <cstdint>

namespace mend
{

/// The grid of the whole-brain subjects: 256x128x256 voxels of
/// 0.94x1.5x0.94 mm (241x192x241 mm).
constexpr unsigned wholeBrainSizeX = 256;
constexpr unsigned wholeBrainSizeY = 128;
constexpr unsigned wholeBrainSizeZ = 256;
constexpr double wholeBrainSpacingX = 0.94;
constexpr double wholeBrainSpacingY = 1.5;
constexpr double wholeBrainSpacingZ = 0.94;

/// The labels: 1 cerebrospinal fluid (around the brain, in the sulci and in
/// two ventricles), 2 grey matter, 3 white matter; 0 outside.
constexpr float wholeBrainCsf = 1.0f;
constexpr float wholeBrainGrey = 2.0f;
constexpr float wholeBrainWhite = 3.0f;

/// Subject number `subject` (1-based) of the whole-brain set made with `seed`.
/// `coarsening` divides the number of voxels along every axis and multiplies
/// the spacing by the same factor (the same head on a coarser grid, for quick
/// checks); 1 gives the full grid. Like the demo phantoms it uses only
/// correctly rounded operations (+, -, *, / and square roots), so the voxels
/// are the same on every machine. The host error: the boundary between grey
/// and white matter is moved outwards by a smooth displacement (0.3 to 1.5 mm,
/// largest on the +x side and at the top), so the host gives too much white
/// matter and too little grey matter, everywhere on the same side.
phantomSubject
makeWholeBrainPhantom(std::uint64_t seed, int subject, unsigned coarsening = 1);

} // namespace mend
