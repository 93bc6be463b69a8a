// trainMend: learns the per-label models that labelMend applies.
#include "common/guardedRun.h"
#include "common/parallel.h"
#include "train/trainCommandLine.h"
#include "train/trainingRun.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runGuarded("trainMend",
                          std::cout,
                          std::cerr,
                          [&]()
                          {
                            mend::trainOptions options;
                            const int parsed = mend::parseTrainCommandLine(argc, argv, options, std::cout, std::cerr);
                            if (parsed != mend::parseContinue)
                            {
                              return parsed;
                            }
                            // Before any ITK object exists: later limits do not take effect.
                            mend::setParallelThreadCount(options.threads);
                            return mend::runTraining(options, std::cout, std::cerr, mend::standardOutputScreen());
                          });
}
