// The entries a model reads, and the plan that fills only those.
#include "correct/featureSubset.h"

#include "common/mendError.h"

#include <algorithm>
#include <string>

namespace mend
{

featureSubset::featureSubset(std::int32_t NFeature, const std::vector<int> & features)
  : m_NFeature(NFeature)
{
  // Every layout has NFeature = 4 B - 3 with B >= 4 (three positions and at
  // least the host label); the decoding below relies on it.
  if (NFeature < 13 || (NFeature + 3) % 4 != 0)
  {
    throw MendError("no feature vector has " + std::to_string(NFeature) + " entries");
  }
  for (const int feature : features)
  {
    if (feature < 0 || feature >= NFeature)
    {
      throw MendError("feature " + std::to_string(feature) + " is outside the feature vector of " +
                      std::to_string(NFeature) + " entries");
    }
  }
  m_Entries.assign(features.begin(), features.end());
  std::sort(m_Entries.begin(), m_Entries.end());
  m_Entries.erase(std::unique(m_Entries.begin(), m_Entries.end()), m_Entries.end());

  std::vector<product> decoded;
  decoded.reserve(m_Entries.size());
  for (const std::int32_t entry : m_Entries)
  {
    const product s = decode(NFeature, entry);
    decoded.push_back(s);
    if (s.base >= 3)
    {
      m_PatchEntries.push_back(s.base);
    }
  }
  std::sort(m_PatchEntries.begin(), m_PatchEntries.end());
  m_PatchEntries.erase(std::unique(m_PatchEntries.begin(), m_PatchEntries.end()), m_PatchEntries.end());
  auto baseRow = [&](std::int32_t base) -> std::size_t
  {
    if (base < 3)
    {
      return static_cast<std::size_t>(base);
    }
    const auto at = std::lower_bound(m_PatchEntries.begin(), m_PatchEntries.end(), base);
    return 3 + static_cast<std::size_t>(at - m_PatchEntries.begin());
  };
  const std::size_t firstProductRow = 3 + m_PatchEntries.size();
  for (const product & s : decoded)
  {
    if (s.factor < 0)
    {
      m_RowOfSlot.push_back(baseRow(s.base));
      continue;
    }
    m_RowOfSlot.push_back(firstProductRow + m_Products.size());
    m_Products.push_back({ static_cast<std::int32_t>(baseRow(s.base)), s.factor });
  }
}

featureSubset::product
featureSubset::decode(std::int32_t NFeature, std::int32_t entry)
{
  // f[base] alone below B, f[factor] * f[base] from B on, in the blocks of the
  // three position values.
  const std::int32_t B = (NFeature + 3) / 4;
  product s{ entry, -1 };
  if (entry >= B)
  {
    std::int32_t rest = entry - B;
    s.factor = 0;
    while (rest >= B - s.factor)
    {
      rest -= B - s.factor;
      ++s.factor;
    }
    s.base = s.factor + rest;
  }
  return s;
}

int
featureSubset::slotOf(int feature) const
{
  const auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), feature);
  return at != m_Entries.end() && *at == feature ? static_cast<int>(at - m_Entries.begin()) : -1;
}

std::vector<int>
featureSubset::rowsOf(const std::vector<int> & features) const
{
  std::vector<int> rows;
  rows.reserve(features.size());
  for (const int feature : features)
  {
    const int slot = slotOf(feature);
    if (slot < 0)
    {
      throw MendError("feature " + std::to_string(feature) + " is not among the gathered ones");
    }
    rows.push_back(static_cast<int>(rowOf(static_cast<std::size_t>(slot))));
  }
  return rows;
}

featureColumns::featureColumns(const featureSubset & subset, std::size_t capacity)
  : m_Subset(subset)
  , m_Capacity(std::max<std::size_t>(1, capacity))
  , m_Values(subset.rowCount() * m_Capacity)
  , m_Inside(m_Capacity)
{
  m_RunStarts.reserve(m_Capacity + 1);
}

std::size_t
columnBatchSize(const featureSubset & subset)
{
  const std::size_t bytesPerVoxel = subset.rowCount() * sizeof(double);
  const std::size_t fits = std::min<std::size_t>(256, (std::size_t(512) << 10) / bytesPerVoxel);
  // Whole vector registers of voxels: a batch's last few voxels would be
  // voted one at a time, by every learner.
  return fits >= 16 ? fits - fits % 16 : std::max<std::size_t>(1, fits);
}

} // namespace mend
