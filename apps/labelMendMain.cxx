// labelMend: corrects a host segmentation with learned per-label classifiers.
#include "driver/correctionRun.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runCorrection(argc, argv, std::cout, std::cerr);
}
