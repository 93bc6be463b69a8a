// evalMend: compares label images with reference label images, label by label.
#include "eval/evalRun.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runEvalMend(argc, argv, std::cout, std::cerr);
}
