// The guarded entry of the programs.
#include "common/guardedRun.h"

#include "common/mendError.h"
#include "common/parallel.h"
#include "version.h"

#include "itkMacro.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace mend
{

guardPolicy
toolPolicy(const std::string & program)
{
  guardPolicy policy;
  policy.program = program;
  return policy;
}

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

namespace
{

// One of the program's own messages as the policy words it.
void
printOwnMessage(const guardPolicy & policy, std::ostream & stream, const std::string & message)
{
  if (policy.ownMessages == guardPolicy::wording::asThrown)
  {
    stream << message << std::endl;
  }
  else
  {
    stream << policy.program << ": " << oneLine(message) << std::endl;
  }
}

// The program a termination is reported under; set before the body runs.
char terminatingProgram[64] = "";

// An exception that escaped where none may (a worker thread of a library, a
// destructor) ends the process with std::terminate, which aborts with no word
// of why. Say what it was, on one line, before the abort.
[[noreturn]] void
reportTermination()
{
  std::string what = "an unknown exception";
  if (const std::exception_ptr escaped = std::current_exception())
  {
    try
    {
      std::rethrow_exception(escaped);
    }
    catch (const std::exception & error)
    {
      what = oneLine(error.what());
    }
    catch (...)
    {
    }
  }
  else
  {
    what = "no exception";
  }
  std::fprintf(stderr, "%s stopped by an internal fault (std::terminate: %s)\n", terminatingProgram, what.c_str());
  std::fflush(stderr);
  std::abort();
}

} // namespace

int
runGuarded(const guardPolicy & policy, std::ostream & out, std::ostream & err, const std::function<int()> & body)
{
  std::ostream & messages = policy.messages == guardPolicy::channel::out ? out : err;
  int status = policy.failure;
  std::snprintf(terminatingProgram, sizeof(terminatingProgram), "%s", policy.program.c_str());
  std::set_terminate(&reportTermination);
  try
  {
    // First, before the body makes any ITK filter or threader.
    useCpuSetThreadCount();
    status = body();
  }
  catch (const usageError & error)
  {
    printOwnMessage(policy, messages, error.what());
    status = policy.usage;
  }
  catch (const MendError & error)
  {
    printOwnMessage(policy, messages, error.what());
  }
  catch (const itk::ExceptionObject & error)
  {
    if (policy.itk == guardPolicy::itkForm::printout)
    {
      // Every image read and write of labelMend's run ends here: the reads and
      // writes of its per-label parts pass their exceptions through.
      messages << "ExceptionObject caught !" << std::endl;
      messages << error << std::endl;
    }
    else
    {
      printOwnMessage(policy, messages, error.GetDescription());
    }
  }
  catch (const std::bad_alloc &)
  {
    printOwnMessage(policy, messages, policy.outOfMemory);
  }
  catch (const std::exception & error)
  {
    messages << policy.program << " stopped: " << oneLine(error.what()) << std::endl;
  }
  catch (...)
  {
    messages << policy.program << " stopped by an unexpected error" << std::endl;
  }
  // A table or progress that never reached its file is no result: a run that
  // went well otherwise fails now (one that failed already has said why).
  if (!streamWritten(out) && status == policy.success)
  {
    err << policy.program << ": cannot write to standard output" << std::endl;
    return policy.failure;
  }
  if (!streamWritten(err) && status == policy.success)
  {
    return policy.failure;
  }
  return status;
}

int
runGuarded(const std::string & program, std::ostream & out, std::ostream & err, const std::function<int()> & body)
{
  return runGuarded(toolPolicy(program), out, err, body);
}

int
runTool(const std::string & program,
        std::ostream & out,
        std::ostream & err,
        const std::function<toolRequest()> & parse,
        const std::function<void(std::ostream &)> & usage,
        const std::function<void()> & run,
        const std::string & versionDetail)
{
  return runGuarded(program,
                    out,
                    err,
                    [&]()
                    {
                      const toolRequest request = parse();
                      if (request.help)
                      {
                        usage(out);
                      }
                      else if (request.version)
                      {
                        out << program << " " << MEND_VERSION << versionDetail << std::endl;
                      }
                      else
                      {
                        run();
                      }
                      return successStatus;
                    });
}

} // namespace mend
