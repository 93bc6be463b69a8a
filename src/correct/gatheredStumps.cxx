// Stump models over gathered features.
#include "correct/gatheredStumps.h"

#include "boost/classify.h"

namespace mend
{

gatheredStumps::gatheredStumps(const labelModel & model, std::int32_t NFeature)
  : m_Model(model)
  , m_Subset(NFeature, model.featureID)
  , m_Slots(m_Subset.slotsOf(model.featureID))
{}

void
gatheredStumps::classify(const featureColumns & columns,
                         std::size_t count,
                         double * decisions,
                         double * posteriors) const
{
  AdaBoostClassifyColumns(columns.values(),
                          static_cast<int>(count),
                          columns.stride(),
                          static_cast<int>(m_Slots.size()),
                          m_Slots.data(),
                          m_Model.alpha.data(),
                          m_Model.sign.data(),
                          m_Model.threshold.data(),
                          decisions,
                          posteriors);
}

} // namespace mend
