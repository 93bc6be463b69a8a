// ICM regularisation by the plain rule: a neighbourhood iterator placed by
// index, counts over all labels 0..maxLabel in doubles.
#include "reference/icm.h"

#include "spatial/icmSteps.h"

#include "itkImageRegionIteratorWithIndex.h"
#include "itkNeighborhoodIterator.h"
#include "itkZeroFluxNeumannBoundaryCondition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace mend
{

void
MRF_ICMReference(Volume * labels,
                 posteriorMapTable posteriorMaps,
                 int maxLabel,
                 std::vector<int> candidates,
                 double beta,
                 int sweepLimit,
                 std::ostream & out)
{
  using namespace icmSteps;
  using NeighbourhoodIterator = itk::NeighborhoodIterator<Volume, itk::ZeroFluxNeumannBoundaryCondition<Volume>>;
  requireIcmInputs(labels, posteriorMaps, maxLabel, candidates);

  const std::int64_t countSize = std::max<std::int64_t>(0, static_cast<std::int64_t>(maxLabel) + 1);
  std::vector<double> counts(static_cast<std::size_t>(countSize));
  Volume::RegionType interior;
  const bool hasInterior = interiorOf(labels->GetBufferedRegion(), interior);
  std::unique_ptr<NeighbourhoodIterator> neighbourhood;
  if (hasInterior)
  {
    NeighbourhoodIterator::RadiusType radius;
    radius.Fill(1);
    neighbourhood = std::make_unique<NeighbourhoodIterator>(radius, labels, interior);
  }

  for (int sweep = 0; sweep < sweepLimit; ++sweep)
  {
    out << "iter: " << sweep << std::endl;
    std::uint64_t changes = 0;
    if (hasInterior)
    {
      for (itk::ImageRegionIteratorWithIndex<Volume> visit(labels, interior); !visit.IsAtEnd(); ++visit)
      {
        const VolumeIndex v = visit.GetIndex();
        const float c = visit.Get();
        std::fill(counts.begin(), counts.end(), 0.0);
        int best = 0;
        bool haveBest = truncatedLabel(c, best);
        std::size_t entry = 0;
        // The center is counted below like any neighbour; starting its own
        // label at -1 leaves the counts of the 26 neighbours only.
        if (countIndex(c, countSize, entry))
        {
          counts[entry] = -1.0;
        }
        neighbourhood->SetLocation(v);
        for (unsigned i = 0; i < neighbourhood->Size(); ++i)
        {
          if (countIndex(neighbourhood->GetPixel(i), countSize, entry))
          {
            counts[entry] += 1.0;
          }
        }
        double lowest = noEnergyYet;
        for (const int label : candidates)
        {
          const double p = posteriorMaps.find(static_cast<float>(label))->second->GetPixel(v);
          // p > 0 is false for NaN too: such a candidate is passed over.
          if (p > 0)
          {
            const double energy = -beta * counts[static_cast<std::size_t>(label)] - std::log(p);
            // Strictly lower: on equal energies the earlier candidate stays.
            if (energy < lowest)
            {
              lowest = energy;
              best = label;
              haveBest = true;
            }
          }
        }
        // Written at once, so later voxels of this sweep see the new label.
        if (haveBest && static_cast<float>(best) != c)
        {
          visit.Set(static_cast<float>(best));
          ++changes;
        }
      }
    }
    printSweepEnd(out, sweep, changes);
    if (changes == 0)
    {
      break;
    }
  }
  out << "MRF optimization is finished." << std::endl;
}

} // namespace mend
