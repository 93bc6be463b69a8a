// Stump models over gathered features.
#include "correct/gatheredStumps.h"

#include "boost/classify.h"

namespace mend
{

gatheredStumps::gatheredStumps(const labelModel & model, std::int32_t NFeature)
  : m_Model(model)
  , m_Subset(NFeature, model.featureID)
  , m_Rows(m_Subset.rowsOf(model.featureID))
{
}

void
gatheredStumps::classify(const featureColumns & columns,
                         std::size_t count,
                         double * decisions,
                         double * posteriors) const
{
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
