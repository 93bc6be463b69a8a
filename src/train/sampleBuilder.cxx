// Placeholder until the shared label preparation is available.
#include "train/sampleBuilder.h"

#include "common/mendError.h"

namespace mend
{

std::int64_t sampleFeatureCount(const sampleSettings &, std::size_t) { throw MendError("not built yet"); }
subjectImages loadSubjectImages(const trainingSubject &) { throw MendError("not built yet"); }
void loadLabelImages(subjectImages &, const trainingSubject &, int, bool) { throw MendError("not built yet"); }
sampleCount countSamples(const subjectImages &, int, const sampleSettings &, std::size_t) { throw MendError("not built yet"); }
std::int64_t buildSamples(subjectImages &, int, const sampleSettings &, std::size_t, double *, std::int32_t *, std::int64_t) { throw MendError("not built yet"); }
} // namespace mend
