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

  // Each entry as (factor, base): f[base] alone below B, f[factor] * f[base]
  // from B on, in the blocks of the three position values.
  const std::int32_t B = (NFeature + 3) / 4;
  std::vector<source> decoded;
  decoded.reserve(m_Entries.size());
  for (const std::int32_t entry : m_Entries)
  {
    source s;
    if (entry < B)
    {
      s.base = entry;
    }
    else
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
    decoded.push_back(s);
    if (s.base >= 3)
    {
      m_PatchEntries.push_back(s.base);
    }
  }
  std::sort(m_PatchEntries.begin(), m_PatchEntries.end());
  m_PatchEntries.erase(std::unique(m_PatchEntries.begin(), m_PatchEntries.end()), m_PatchEntries.end());
  for (source & s : decoded)
  {
    if (s.base >= 3)
    {
      const auto at = std::lower_bound(m_PatchEntries.begin(), m_PatchEntries.end(), s.base);
      s.base = 3 + static_cast<std::int32_t>(at - m_PatchEntries.begin());
    }
  }
  m_Sources = std::move(decoded);
}

int
featureSubset::slotOf(int feature) const
{
  const auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), feature);
  return at != m_Entries.end() && *at == feature ? static_cast<int>(at - m_Entries.begin()) : -1;
}

std::vector<int>
featureSubset::slotsOf(const std::vector<int> & features) const
{
  std::vector<int> slots;
  slots.reserve(features.size());
  for (const int feature : features)
  {
    slots.push_back(slotOf(feature));
  }
  return slots;
}

featureColumns::featureColumns(const featureSubset & subset, std::size_t capacity)
  : m_Capacity(std::max<std::size_t>(1, capacity))
  , m_Values(subset.size() * m_Capacity)
  , m_Scratch(subset.baseRowCount() * m_Capacity)
  , m_Inside(m_Capacity)
{}

std::size_t
columnBatchSize(const featureSubset & subset)
{
  const std::size_t bytesPerVoxel = (subset.size() + subset.baseRowCount()) * sizeof(double);
  return std::max<std::size_t>(1, std::min<std::size_t>(256, (std::size_t(512) << 10) / bytesPerVoxel));
}

} // namespace mend
