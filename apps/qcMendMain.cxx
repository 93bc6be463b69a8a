// qcMend: quality-check pictures, the cross-validation report and the cohort page.
#include "qc/qcRun.h"

#include <iostream>

int
main(int argc, char * argv[])
{
  return mend::runQcMend(argc, argv, std::cout, std::cerr);
}
