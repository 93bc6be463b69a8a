// Placeholder until this part is built.
#include "boost/trainer.h"

#include "common/mendError.h"

namespace mend
{

bool operator<(const node &, const node &) { throw MendError("not built yet"); }
bool compare(const node &, const node &) { throw MendError("not built yet"); }
void weakClassifier(const node *, std::int32_t, weakLearner &) { throw MendError("not built yet"); }
void transpose(double *, double *, std::int64_t) { throw MendError("not built yet"); }
std::int32_t AdaBoostTrain(double *, const std::int32_t *, std::int32_t, std::int32_t, std::int32_t, const char *) { throw MendError("not built yet"); }
std::int32_t AdaBoostTrain(double *, const std::int32_t *, std::int32_t, std::int32_t, std::int32_t, const char *, std::ostream &) { throw MendError("not built yet"); }
} // namespace mend
