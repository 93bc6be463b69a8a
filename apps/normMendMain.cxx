// normMend: divides an intensity image by its mean over a segmentation's foreground.
#include "prep/normalise.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runNormMend(argc, argv, std::cout, std::cerr);
}
