// The entries of the feature vector that one model reads, and the columns a
// batch of voxels gets for them: a classifier that reads a few hundred of a
// thousand entries need not compute the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mend
{

/// The distinct entries a model reads, in ascending order; slot s holds entry
/// entries()[s]. Built once per label from the feature indices of the model
/// (a stump model's featureID, any other kind's list of used features), it
/// also holds the plan of the fill: every slot is a base entry (a position or
/// a patch value, below B = (NFeature + 3) / 4), or the product of a position
/// value with a base entry, as the full vector computes it.
class featureSubset
{
public:
  /// Where a slot's value comes from: row `base` of the fill's base rows (0 to
  /// 2 the position values, then the patch values of patchEntries() in order),
  /// multiplied by position value `factor` unless `factor` is -1.
  struct source
  {
    std::int32_t base = 0;
    std::int32_t factor = -1;
  };

  /// `features` in any order, repeats allowed. Refuses (MendError) an entry
  /// outside 0 .. NFeature-1 and an NFeature that no layout has.
  featureSubset(std::int32_t NFeature, const std::vector<int> & features);

  std::int32_t NFeature() const { return m_NFeature; }

  /// The number of slots.
  std::size_t size() const { return m_Entries.size(); }

  const std::vector<std::int32_t> & entries() const { return m_Entries; }

  /// The slot of `feature`, or -1 where the subset does not hold it.
  int slotOf(int feature) const;

  /// slotOf of each of `features`, in their order: a model's learners
  /// renumbered to read the gathered columns.
  std::vector<int> slotsOf(const std::vector<int> & features) const;

  /// The patch entries (3 .. B-1) whose values some slot needs, ascending.
  const std::vector<std::int32_t> & patchEntries() const { return m_PatchEntries; }

  /// One per slot.
  const std::vector<source> & sources() const { return m_Sources; }

  /// Rows of the fill's scratch: the three positions and the patch entries.
  std::size_t baseRowCount() const { return 3 + m_PatchEntries.size(); }

private:
  std::int32_t m_NFeature = 0;
  std::vector<std::int32_t> m_Entries;
  std::vector<std::int32_t> m_PatchEntries;
  std::vector<source> m_Sources;
};

/// The gathered values of a batch of voxels: slot s of voxel j at
/// column(s)[j]. The scratch holds the base rows while a batch is filled.
class featureColumns
{
public:
  /// Room for `capacity` voxels (at least 1) of `subset`'s slots.
  featureColumns(const featureSubset & subset, std::size_t capacity);

  std::size_t capacity() const { return m_Capacity; }

  /// The distance between consecutive slots' columns.
  std::size_t stride() const { return m_Capacity; }

  const double * values() const { return m_Values.data(); }
  double * values() { return m_Values.data(); }
  const double * column(std::size_t slot) const { return m_Values.data() + slot * m_Capacity; }

  double * scratch() { return m_Scratch.data(); }
  std::vector<unsigned char> & inside() { return m_Inside; }

private:
  std::size_t m_Capacity;
  std::vector<double> m_Values;
  std::vector<double> m_Scratch;
  std::vector<unsigned char> m_Inside;
};

/// Voxels per batch for `subset`: up to 256, and no more than about 512 KiB of
/// columns and scratch, so that a batch stays in a core's cache.
std::size_t
columnBatchSize(const featureSubset & subset);

} // namespace mend
