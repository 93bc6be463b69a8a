// trainMend: learns the per-label models that labelMend applies.
#include "train/trainingRun.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runTrainMend(argc, argv, std::cout, std::cerr);
}
