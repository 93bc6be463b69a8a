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
/// (the base entries of a stump model's featureID, which its votes multiply
/// into products themselves, or any other kind's list of used features), it
/// also holds the plan of the fill. The fill writes rows of a batch: rows 0
/// to 2 the position values, then one row per patch value some slot needs
/// (patchEntries(), below B = (NFeature + 3) / 4), then one row per product
/// slot (a position value times a base entry, as the full vector forms it).
/// A slot that is a base entry reads that entry's row.
class featureSubset
{
public:
  /// How a product row is formed: row `factor` (a position) times row `base`.
  struct product
  {
    std::int32_t base = 0;
    std::int32_t factor = 0;
  };

  /// `features` in any order, repeats allowed. Refuses (MendError) an entry
  /// outside 0 .. NFeature-1 and an NFeature that no layout has.
  featureSubset(std::int32_t NFeature, const std::vector<int> & features);

  /// Entry `entry` (0 .. NFeature-1) of a layout of NFeature entries as the
  /// full vector forms it: `base` is the entry itself and `factor` -1 below
  /// B, from B on `factor` is the position value (0 to 2) that multiplies
  /// entry `base`. Both are entries, not rows.
  static product decode(std::int32_t NFeature, std::int32_t entry);

  std::int32_t NFeature() const { return m_NFeature; }

  /// The number of slots.
  std::size_t size() const { return m_Entries.size(); }

  const std::vector<std::int32_t> & entries() const { return m_Entries; }

  /// The slot of `feature`, or -1 where the subset does not hold it.
  int slotOf(int feature) const;

  /// The row of the fill that holds slot `slot`.
  std::size_t rowOf(std::size_t slot) const { return m_RowOfSlot[slot]; }

  /// The row of each of `features` (each one the subset holds), in their
  /// order: a model's learners renumbered to read the gathered rows.
  std::vector<int> rowsOf(const std::vector<int> & features) const;

  /// The patch entries (3 .. B-1) whose values some slot needs, ascending;
  /// entry patchEntries()[k] fills row 3 + k.
  const std::vector<std::int32_t> & patchEntries() const { return m_PatchEntries; }

  /// The product rows, in order after the patch rows.
  const std::vector<product> & products() const { return m_Products; }

  /// Rows of the fill: positions, patch values, products.
  std::size_t rowCount() const { return 3 + m_PatchEntries.size() + m_Products.size(); }

private:
  std::int32_t m_NFeature = 0;
  std::vector<std::int32_t> m_Entries;
  std::vector<std::int32_t> m_PatchEntries;
  std::vector<product> m_Products;
  std::vector<std::size_t> m_RowOfSlot;
};

/// The gathered values of a batch of voxels, row by row (featureSubset): row
/// r of voxel j at row(r)[j], slot s of voxel j at column(s)[j].
class featureColumns
{
public:
  /// Room for `capacity` voxels (at least 1) of `subset`'s rows; the subset
  /// must outlive the columns.
  featureColumns(const featureSubset & subset, std::size_t capacity);

  std::size_t capacity() const { return m_Capacity; }

  /// The distance between consecutive rows.
  std::size_t stride() const { return m_Capacity; }

  const double * values() const { return m_Values.data(); }
  const double * row(std::size_t r) const { return m_Values.data() + r * m_Capacity; }
  double * row(std::size_t r) { return m_Values.data() + r * m_Capacity; }
  const double * column(std::size_t slot) const { return row(m_Subset.rowOf(slot)); }

  /// Per voxel of a batch, whether its patch lies in the volume; and where the
  /// runs of voxels that follow each other start. Kept for the fill.
  std::vector<unsigned char> & inside() { return m_Inside; }
  std::vector<std::size_t> & runStarts() { return m_RunStarts; }

private:
  const featureSubset & m_Subset;
  std::size_t m_Capacity;
  std::vector<double> m_Values;
  std::vector<unsigned char> m_Inside;
  std::vector<std::size_t> m_RunStarts;
};

/// Voxels per batch for `subset`: up to 256, and no more than about 512 KiB of
/// rows, so that a batch stays in a core's cache; a multiple of 16 from 16 on.
std::size_t
columnBatchSize(const featureSubset & subset);

} // namespace mend
