// The feature vector by the plain rule: neighbourhood iterators placed on the
// voxel by index, read offset by offset in the order of the vector.
#pragma once

#include "boost/sampleSettings.h"
#include "common/volume.h"

#include "itkConstNeighborhoodIterator.h"
#include "itkZeroFluxNeumannBoundaryCondition.h"

#include <array>
#include <vector>

namespace mend
{

/// A read-only neighbourhood over a volume; positions outside the volume read
/// the nearest voxel inside it.
using featureNeighbourhood = itk::ConstNeighborhoodIterator<Volume, itk::ZeroFluxNeumannBoundaryCondition<Volume>>;

/// A neighbourhood of radius (R, R, R) over the volume's requested region.
featureNeighbourhood
makeFeatureNeighbourhood(const Volume & volume, int radius);

/// Places the neighbourhoods on `v` by index and writes all entries of the
/// vector of `v`, with the settings' patch, into `featureVector`.
void
fillFeatureVector(const VolumeIndex & v,
                  const std::array<double, 3> & centerLocation,
                  featureNeighbourhood & hostNeighbourhood,
                  std::vector<featureNeighbourhood> & featureNeighbourhoods,
                  const sampleSettings & settings,
                  double * featureVector);

} // namespace mend
