// The feature vector by the plain rule.
#include "reference/featureVector.h"

#include "correct/featureVector.h"

#include <algorithm>
#include <cstdint>

namespace mend
{

// Builds the feature vector of one voxel by asking ITK neighbourhood iterators for each patch
// offset. makeFeatureNeighbourhood ties an iterator to one volume, taking a negative radius as 0,
// and fillFeatureVector moves all iterators to the voxel before it reads them. The radius given at
// creation must reach the largest patch radius, since offsets are looked up inside that
// neighbourhood.
featureNeighbourhood
makeFeatureNeighbourhood(const Volume & volume, int radius)
{
  featureNeighbourhood::RadiusType radii;
  radii.Fill(static_cast<featureNeighbourhood::RadiusType::SizeValueType>(std::max(radius, 0)));
  return featureNeighbourhood(radii, &volume, volume.GetRequestedRegion());
}

void
fillFeatureVector(const VolumeIndex & v,
                  const std::array<double, 3> & centerLocation,
                  featureNeighbourhood & hostNeighbourhood,
                  std::vector<featureNeighbourhood> & featureNeighbourhoods,
                  const sampleSettings & settings,
                  double * featureVector)
{
  const int patchRadiusX = settings.patchRadiusX;
  const int patchRadiusY = settings.patchRadiusY;
  const int patchRadiusZ = settings.patchRadiusZ;
  hostNeighbourhood.SetLocation(v);
  for (auto & neighbourhood : featureNeighbourhoods)
  {
    neighbourhood.SetLocation(v);
  }
  featureVector[0] = static_cast<double>(v[0]) - centerLocation[0];
  featureVector[1] = static_cast<double>(v[1]) - centerLocation[1];
  featureVector[2] = static_cast<double>(v[2]) - centerLocation[2];
  // Entries 0 to 2 hold the centered coordinates, so intensities start at 3. With patch radii 1,
  // 1, 0 and two feature images, 9 offsets of 3 values each bring n to 30 for
  // appendPositionProducts.
  std::int64_t n = 3;
  featureNeighbourhood::OffsetType offset;
  for (int a = -patchRadiusX; a <= patchRadiusX; ++a)
  {
    for (int b = -patchRadiusY; b <= patchRadiusY; ++b)
    {
      for (int c = -patchRadiusZ; c <= patchRadiusZ; ++c)
      {
        offset[0] = a;
        offset[1] = b;
        offset[2] = c;
        featureVector[n++] = static_cast<double>(hostNeighbourhood.GetPixel(offset));
        for (const auto & neighbourhood : featureNeighbourhoods)
        {
          featureVector[n++] = static_cast<double>(neighbourhood.GetPixel(offset));
        }
      }
    }
  }
  appendPositionProducts(featureVector, n);
}

} // namespace mend
