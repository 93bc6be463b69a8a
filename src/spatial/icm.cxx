// ICM regularisation: Gauss-Seidel sweeps of iterated conditional modes over
// the interior voxels of the label volume.
#include "spatial/icm.h"

#include "common/mendError.h"
#include "spatial/icmSteps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace mend
{

namespace icmSteps
{

// Relabels a volume in place, giving each interior voxel the candidate with the lowest energy,
// -beta times its like-labelled neighbours minus the log of its posterior. MRF_ICM and
// MRF_ICMBoxes check their inputs and then run the same icmSweeps, differing in how a posterior is
// looked up. A changed voxel counts at once for those visited after it, so the visiting order, x
// fastest, shapes the result, and splitting the loops among threads would change it. The outermost
// layer serves as neighbours but is never rewritten. Sweeping stops after a sweep without changes
// or at sweepLimit.
void
requireIcmInputs(const Volume * labels,
                 const posteriorMapTable & posteriorMaps,
                 int maxLabel,
                 const std::vector<int> & candidates)
{
  if (labels == nullptr)
  {
    throw MendError("ICM needs a label volume");
  }
  for (const int label : candidates)
  {
    if (label < 0 || label > maxLabel)
    {
      throw MendError("ICM candidate label " + std::to_string(label) + " is outside the labels 0.." +
                      std::to_string(maxLabel));
    }
    const auto entry = posteriorMaps.find(static_cast<float>(label));
    // The null test has to come before the region check below, which dereferences the map.
    if (entry == posteriorMaps.end() || entry->second.IsNull())
    {
      throw MendError("ICM candidate label " + std::to_string(label) + " has no posterior map");
    }
    // MRF_ICM reads posteriors at the label buffer's own offsets, so a map of another region would
    // give values of the wrong voxels.
    if (entry->second->GetBufferedRegion() != labels->GetBufferedRegion())
    {
      throw MendError("posterior map of label " + std::to_string(label) + " is " +
                      regionText(entry->second->GetBufferedRegion()) + " but the label volume is " +
                      regionText(labels->GetBufferedRegion()));
    }
  }
}

bool
interiorOf(const Volume::RegionType & buffered, Volume::RegionType & interior)
{
  interior = buffered;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    // Size 3 is the smallest with an interior, one voxel wide. On false, `interior` may be shrunk
    // along some axes only and must not be used.
    if (buffered.GetSize(axis) < 3)
    {
      return false;
    }
    // One voxel goes at either end: index 0 with size 10 becomes index 1 with size 8.
    interior.SetIndex(axis, buffered.GetIndex(axis) + 1);
    interior.SetSize(axis, buffered.GetSize(axis) - 2);
  }
  return true;
}

void
printSweepEnd(std::ostream & out, int sweep, std::uint64_t changes)
{
  out << changes << " voxels modified." << std::endl;
  // Sweeps are numbered from 0, so a very first sweep without changes reports 0 iterations.
  if (changes == 0)
  {
    out << "  Early convergence after " << sweep << " iterations" << std::endl;
  }
}

} // namespace icmSteps

namespace
{

using Region = Volume::RegionType;

// Copying the bytes reads the representation without breaking the aliasing rules that a pointer
// cast would.
std::uint32_t
bitsOf(float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The sweeps, given each candidate's posterior at a voxel by
// posteriorOf(j, at, x, y, z): candidate j, buffer offset `at`, position
// (x, y, z).
template<typename PosteriorOf>
void
icmSweeps(Volume * labels,
          const std::vector<int> & candidates,
          double beta,
          int sweepLimit,
          std::ostream & out,
          PosteriorOf posteriorOf)
{
  using namespace icmSteps;
  // Only candidates' counts are ever read, so a label that is no candidate
  // needs no counter: each label value maps to its candidate's slot, or to
  // none. The counts are whole numbers, so int counters give the same
  // energies as double ones.
  std::int64_t countSize = 0;
  for (const int label : candidates)
  {
    countSize = std::max<std::int64_t>(countSize, static_cast<std::int64_t>(label) + 1);
  }
  std::vector<int> slotOf(static_cast<std::size_t>(countSize), -1);
  std::vector<int> candidateSlot;
  int slots = 0;
  for (const int label : candidates)
  {
    // A repeated candidate reuses its slot, so its neighbours are not split between two counters:
    // candidates 0, 5, 5, 7 give the slots 0, 1, 1, 2 and three counters.
    int & slot = slotOf[static_cast<std::size_t>(label)];
    if (slot < 0)
    {
      slot = slots++;
    }
    candidateSlot.push_back(slot);
  }
  std::vector<int> counts(static_cast<std::size_t>(slots), 0);
  const Region buffered = labels->GetBufferedRegion();
  Region interior;
  const bool hasInterior = interiorOf(buffered, interior);
  const std::int64_t nx = static_cast<std::int64_t>(buffered.GetSize(0));
  const std::int64_t ny = static_cast<std::int64_t>(buffered.GetSize(1));
  const std::int64_t nz = static_cast<std::int64_t>(buffered.GetSize(2));
  const std::int64_t slice = nx * ny;
  // Buffer offsets of the 3 x 3 x 3 cube, the centre's own 0 included; the counting below makes up
  // for that one. They stay inside the buffer only for interior voxels.
  std::array<std::int64_t, 27> neighbours{};
  {
    std::size_t k = 0;
    for (std::int64_t dz = -1; dz <= 1; ++dz)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx)
          neighbours[k++] = dz * slice + dy * nx + dx;
  }
  float * buffer = labels->GetBufferPointer();

  for (int sweep = 0; sweep < sweepLimit; ++sweep)
  {
    out << "iter: " << sweep << std::endl;
    std::uint64_t changes = 0;
    if (hasInterior)
    {
      for (std::int64_t z = 1; z + 1 < nz; ++z)
      {
        for (std::int64_t y = 1; y + 1 < ny; ++y)
        {
          for (std::int64_t x = 1; x + 1 < nx; ++x)
          {
            const std::int64_t at = z * slice + y * nx + x;
            float * center = buffer + at;
            const float c = *center;
            int best = 0;
            // When no candidate has a posterior above 0, the voxel is decided by what
            // truncatedLabel leaves in `best` and returns here.
            bool haveBest = truncatedLabel(c, best);
            std::fill(counts.begin(), counts.end(), 0);
            std::size_t entry = 0;
            const int centerSlot = countIndex(c, countSize, entry) ? slotOf[entry] : -1;
            // Most voxels lie inside one label: when all 26 neighbours hold
            // the center's very bits, only its label counts. (Bits, not ==,
            // keep the test free of branches; +0/-0 neighbours just take
            // the general way.)
            std::uint32_t difference = 0;
            const std::uint32_t centerBits = bitsOf(c);
            for (const std::int64_t offset : neighbours)
            {
              // XOR is 0 for equal bits and OR keeps any bit that ever differed, so the result is
              // 0 only if every neighbour matches. The centre's own entry adds nothing.
              difference |= bitsOf(center[offset]) ^ centerBits;
            }
            if (difference == 0)
            {
              if (centerSlot >= 0)
              {
                counts[static_cast<std::size_t>(centerSlot)] = 26;
              }
            }
            else
            {
              if (centerSlot >= 0)
              {
                // The loop below also visits the centre, which brings this back to 0. With 10
                // like-labelled neighbours the count runs from -1 to 10.
                counts[static_cast<std::size_t>(centerSlot)] = -1;
              }
              for (const std::int64_t offset : neighbours)
              {
                if (countIndex(center[offset], countSize, entry) && slotOf[entry] >= 0)
                {
                  ++counts[static_cast<std::size_t>(slotOf[entry])];
                }
              }
            }
            double lowest = noEnergyYet;
            for (std::size_t j = 0; j < candidates.size(); ++j)
            {
              const double p = posteriorOf(j, at, x, y, z);
              // The logarithm needs a positive posterior; a candidate with 0 or NaN cannot be
              // chosen, however many neighbours carry its label.
              if (p > 0)
              {
                const double count = counts[static_cast<std::size_t>(candidateSlot[j])];
                // With beta 0.5, 20 neighbours and p = 0.1 give -10 + 2.303 = -7.697, while 6
                // neighbours and p = 0.9 give -3 + 0.105 = -2.895: the first wins despite its
                // lower posterior.
                const double energy = -beta * count - std::log(p);
                // The strict comparison leaves a tie with the earlier candidate, so the order of
                // `candidates` matters.
                if (energy < lowest)
                {
                  lowest = energy;
                  best = candidates[j];
                  haveBest = true;
                }
              }
            }
            // Only a real change is written and counted; counting rewrites of the same value would
            // keep the sweeps from ending early.
            if (haveBest && static_cast<float>(best) != c)
            {
              *center = static_cast<float>(best);
              ++changes;
            }
          }
        }
      }
    }
    // Without an interior the count is still 0 here, so the first sweep reports convergence and
    // the loop ends.
    printSweepEnd(out, sweep, changes);
    if (changes == 0)
    {
      break;
    }
  }
  out << "MRF optimization is finished." << std::endl;
}

} // namespace

void
MRF_ICM(Volume * labels,
        posteriorMapTable posteriorMaps,
        int maxLabel,
        std::vector<int> candidates,
        double beta,
        int sweepLimit,
        std::ostream & out)
{
  // This must run first: the lookup below dereferences what find returns without testing it.
  icmSteps::requireIcmInputs(labels, posteriorMaps, maxLabel, candidates);
  std::vector<const float *> posteriors;
  for (const int label : candidates)
  {
    posteriors.push_back(posteriorMaps.find(static_cast<float>(label))->second->GetBufferPointer());
  }
  // Candidate j's buffer sits at index j in `posteriors`, the same numbering icmSweeps uses, which
  // spares a table lookup per voxel.
  icmSweeps(labels,
            candidates,
            beta,
            sweepLimit,
            out,
            [&](std::size_t j, std::int64_t at, std::int64_t, std::int64_t, std::int64_t)
            { return posteriors[j][at]; });
}

void
MRF_ICMBoxes(Volume * labels,
             const boxPosteriorTable & posteriorMaps,
             int maxLabel,
             std::vector<int> candidates,
             double beta,
             int sweepLimit,
             std::ostream & out)
{
  // The region is read just below, before any candidate is checked, so a null volume has to be
  // refused here.
  if (labels == nullptr)
  {
    throw MendError("ICM needs a label volume");
  }
  const Region buffered = labels->GetBufferedRegion();
  const std::int64_t n[3] = { static_cast<std::int64_t>(buffered.GetSize(0)),
                              static_cast<std::int64_t>(buffered.GetSize(1)),
                              static_cast<std::int64_t>(buffered.GetSize(2)) };
  std::vector<const boxPosteriorMap *> maps;
  for (const int label : candidates)
  {
    if (label < 0 || label > maxLabel)
    {
      throw MendError("ICM candidate label " + std::to_string(label) + " is outside the labels 0.." +
                      std::to_string(maxLabel));
    }
    const auto entry = posteriorMaps.find(static_cast<float>(label));
    if (entry == posteriorMaps.end())
    {
      throw MendError("ICM candidate label " + std::to_string(label) + " has no posterior map");
    }
    const boxPosteriorMap & map = entry->second;
    bool inside = true;
    // A label may come with an empty box, which has no position to test; the size of its values is
    // still checked below.
    if (!map.box.empty())
    {
      for (unsigned axis = 0; axis < 3; ++axis)
      {
        // The start is tested first, and the size is held against the room left after it: with n =
        // 10 and start 7, at most 3 voxels fit.
        inside = inside && map.box.start[axis] >= 0 && map.box.size[axis] <= n[axis] - map.box.start[axis];
      }
    }
    if (!inside || map.values.size() != static_cast<std::size_t>(map.box.voxelCount()))
    {
      throw MendError("posterior map of label " + std::to_string(label) + " does not fit the label volume " +
                      regionText(buffered));
    }
    // Only the address is kept, so the caller's table must stay unchanged until the sweeps are
    // done.
    maps.push_back(&map);
  }
  // Here the lookup goes by position rather than buffer offset, since a map's box has its own
  // origin and row length.
  icmSweeps(labels,
            candidates,
            beta,
            sweepLimit,
            out,
            [&](std::size_t j, std::int64_t, std::int64_t x, std::int64_t y, std::int64_t z)
            { return maps[j]->at(x, y, z); });
}

} // namespace mend
