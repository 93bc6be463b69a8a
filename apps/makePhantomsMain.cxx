// makePhantoms: writes the synthetic subjects of the bundled demo.
#include "phantom/phantoms.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runMakePhantoms(argc, argv, std::cout, std::cerr);
}
