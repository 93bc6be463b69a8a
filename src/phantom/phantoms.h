// Synthetic phantom subjects for the bundled demo: an intensity image, its
// true labels and a host segmentation with a deliberate systematic error.
#pragma once

#include "common/splitMix64.h"
#include "common/volume.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace mend
{

/// The geometry of every phantom: 32x32x24 voxels of 1x1x1.5 mm.
constexpr unsigned phantomSizeX = 32;
constexpr unsigned phantomSizeY = 32;
constexpr unsigned phantomSizeZ = 24;
constexpr double phantomSpacingX = 1.0;
constexpr double phantomSpacingY = 1.0;
constexpr double phantomSpacingZ = 1.5;

/// One phantom subject.
struct phantomSubject
{
  VolumePointer image;  ///< intensities
  VolumePointer manual; ///< the true labels: 0 background, 1 and 2 the structures
  VolumePointer host;   ///< `manual` with the systematic error of hostFromManual
};

/// Subject number `subject` (1-based) of the set made with `seed`; it depends
/// on these two numbers only, not on how many subjects are made.
phantomSubject
makePhantom(std::uint64_t seed, int subject);

/// The host segmentation's deliberate error, applied to true labels: every
/// voxel of label 1 whose +x neighbour is not label 1 (or lies outside) becomes
/// 0 (label 1 eroded by one voxel on its +x side), and every background voxel
/// whose +z neighbour is label 2 becomes 2 (label 2 grown by one voxel into the
/// background on its -z side). Everything else is kept.
VolumePointer
hostFromManual(const Volume & manual);

/// What makePhantoms writes.
struct phantomOptions
{
  std::string outputDir;
  int subjects = 8;
  std::uint64_t seed = 1;
  /// --set whole-brain: the subjects of makeWholeBrainPhantom (wholeBrain.h)
  /// instead of the small demo phantoms, and manifest-all.tsv of all of them.
  bool wholeBrain = false;
};

/// The subjects that the manifest trains on: the first half, rounded up; the
/// others are held out for correction and evaluation.
int
phantomTrainingCount(int subjects);

/// Writes every file of the set into `options.outputDir` (created if missing)
/// and lists them on `out`. Throws MendError or ITK exceptions.
void
writePhantoms(const phantomOptions & options, std::ostream & out);

/// makePhantoms from its arguments to its exit status: 0 done, 1 failure,
/// 2 usage error.
int
runMakePhantoms(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
