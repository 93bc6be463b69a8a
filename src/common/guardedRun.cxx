// The guarded entry of the programs.
#include "common/guardedRun.h"

#include "common/mendError.h"

#include "itkMacro.h"

#include <new>

namespace mend
{

std::string
oneLine(const std::string & text)
{
  std::string line = text;
  for (char & c : line)
  {
    if (c == '\n' || c == '\r' || c == '\t')
    {
      c = ' ';
    }
  }
  while (!line.empty() && line.back() == ' ')
  {
    line.pop_back();
  }
  return line;
}

bool
streamWritten(std::ostream & stream)
{
  // A stream that throws on failure must not let the check itself escape.
  try
  {
    stream.flush();
  }
  catch (...)
  {
    return false;
  }
  return static_cast<bool>(stream);
}

int
runGuarded(const std::string & program, std::ostream & out, std::ostream & err, const std::function<int()> & body)
{
  int status = failureStatus;
  try
  {
    status = body();
  }
  catch (const usageError & error)
  {
    err << program << ": " << oneLine(error.what()) << std::endl;
    status = usageStatus;
  }
  catch (const MendError & error)
  {
    err << program << ": " << oneLine(error.what()) << std::endl;
  }
  catch (const itk::ExceptionObject & error)
  {
    err << program << ": " << oneLine(error.GetDescription()) << std::endl;
  }
  catch (const std::bad_alloc &)
  {
    err << program << ": not enough memory" << std::endl;
  }
  catch (const std::exception & error)
  {
    err << program << " stopped: " << oneLine(error.what()) << std::endl;
  }
  catch (...)
  {
    err << program << " stopped by an unexpected error" << std::endl;
  }
  // A table that never reached its file is no result: a run that went well
  // otherwise fails now (one that failed already has said why).
  if (!streamWritten(out) && status == successStatus)
  {
    err << program << ": cannot write to standard output" << std::endl;
    return failureStatus;
  }
  if (!streamWritten(err) && status == successStatus)
  {
    return failureStatus;
  }
  return status;
}

} // namespace mend
