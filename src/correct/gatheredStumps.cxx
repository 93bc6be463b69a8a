// Stump models over gathered features.
#include "correct/gatheredStumps.h"

#include <cmath>
#include <limits>

namespace mend
{

namespace
{

// v <= t is -v >= -t, which for every v (NaN too) is -v > the next double
// below -t, as long as -t has one: a threshold of +inf leaves none.
bool
factorable(const labelModel & model)
{
  for (std::size_t t = 0; t < model.sign.size(); ++t)
  {
    if (model.sign[t] != 1 && model.threshold[t] == std::numeric_limits<double>::infinity())
    {
      return false;
    }
  }
  return true;
}

// The entries the learners need filled: their base entries when the
// products are formed as they vote, their own entries otherwise.
std::vector<int>
entriesToFill(const labelModel & model, std::int32_t NFeature, bool factored)
{
  if (!factored)
  {
    return model.featureID;
  }
  std::vector<int> bases;
  bases.reserve(model.featureID.size());
  for (const int feature : model.featureID)
  {
    // An entry outside the vector is left for the subset to refuse.
    const bool inside = feature >= 0 && feature < NFeature;
    bases.push_back(inside ? featureSubset::decode(NFeature, feature).base : feature);
  }
  return bases;
}

} // namespace

gatheredStumps::gatheredStumps(const labelModel & model, std::int32_t NFeature)
  : m_Model(model)
  , m_Factored(factorable(model))
  , m_Subset(NFeature, entriesToFill(model, NFeature, m_Factored))
{
  if (!m_Factored)
  {
    m_Rows = m_Subset.rowsOf(model.featureID);
    return;
  }
  m_Stumps.reserve(model.featureID.size());
  for (std::size_t t = 0; t < model.featureID.size(); ++t)
  {
    const featureSubset::product entry = featureSubset::decode(NFeature, model.featureID[t]);
    factoredStump stump;
    stump.row = static_cast<std::int32_t>(m_Subset.rowOf(static_cast<std::size_t>(m_Subset.slotOf(entry.base))));
    // Factors 0 to 2 are the position rows, which every fill puts first.
    stump.factor = entry.factor < 0 ? 3 : entry.factor;
    stump.alpha = model.alpha[t];
    stump.cut = model.threshold[t];
    if (model.sign[t] != 1)
    {
      // Negating the factor negates the product exactly, in every rounding.
      stump.factor += 4;
      stump.cut = std::nextafter(-model.threshold[t], -std::numeric_limits<double>::infinity());
    }
    m_Stumps.push_back(stump);
  }
}

void
gatheredStumps::classify(const featureColumns & columns,
                         std::size_t count,
                         double * decisions,
                         double * posteriors) const
{
  if (m_Factored)
  {
    AdaBoostClassifyFactoredColumns(columns.values(),
                                    static_cast<int>(count),
                                    columns.stride(),
                                    static_cast<int>(m_Stumps.size()),
                                    m_Stumps.data(),
                                    decisions,
                                    posteriors);
    return;
  }
  AdaBoostClassifyColumns(columns.values(),
                          static_cast<int>(count),
                          columns.stride(),
                          static_cast<int>(m_Rows.size()),
                          m_Rows.data(),
                          m_Model.alpha.data(),
                          m_Model.sign.data(),
                          m_Model.threshold.data(),
                          decisions,
                          posteriors);
}

} // namespace mend
