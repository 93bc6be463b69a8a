// The one error path of the programs: exit statuses, one-line messages, and
// the guarded entry every main goes through.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace mend
{

/// Exit statuses of trainMend, evalMend, normMend and makePhantoms.
constexpr int successStatus = 0;
constexpr int failureStatus = 1;
constexpr int usageStatus = 2;

/// How a guarded run reports: where its messages go, which statuses it
/// returns and how each kind of exception is worded. The defaults are those
/// of trainMend, evalMend, normMend, qcMend and makePhantoms; labelMend keeps
/// its own older form (messages on standard output, ITK's full printout, -1).
struct guardPolicy
{
  /// Where a failed run's message goes.
  enum class channel
  {
    err, ///< the error stream
    out  ///< the output stream, among the progress lines
  };

  /// How a MendError or usageError (and the out-of-memory text) is worded.
  enum class wording
  {
    programAndOneLine, ///< "<program>: <message>", line breaks and tabs made spaces
    asThrown           ///< the message as it is, no program name
  };

  /// How an itk::ExceptionObject is printed.
  enum class itkForm
  {
    description, ///< its description, worded like the program's own messages
    printout     ///< "ExceptionObject caught !" and ITK's full printout of it
  };

  std::string program; ///< names the messages: "<program>: ...", "<program> stopped: ..."
  channel messages = channel::err;
  int success = successStatus; ///< the status that still counts as a success
  int failure = failureStatus; ///< any exception but a usageError, and lost output
  int usage = usageStatus;     ///< a usageError
  wording ownMessages = wording::programAndOneLine;
  itkForm itk = itkForm::description;
  std::string outOfMemory = "not enough memory"; ///< what a std::bad_alloc says
};

/// The default policy under `program`'s name.
guardPolicy
toolPolicy(const std::string & program);

/// `text` on one line: line breaks and tabs become spaces, trailing blanks go.
std::string
oneLine(const std::string & text);

/// Flushes `stream` and tells whether everything written to it arrived.
bool
streamWritten(std::ostream & stream);

/// Runs `body` and returns its status, the default thread count first set to
/// the CPUs the process may use (useCpuSetThreadCount). Every exception becomes one message
/// on the stream `policy` names, worded as it says, and `policy.failure`
/// (`policy.usage` for a usageError); an exception no handler foresaw reads
/// "<program> stopped: ..." in every policy. Afterwards `out` and `err` are
/// checked: output that could not be written (a full disk, a closed pipe)
/// turns a success into `policy.failure`, reported as "<program>: cannot
/// write to standard output" on `err`.
int
runGuarded(const guardPolicy & policy, std::ostream & out, std::ostream & err, const std::function<int()> & body);

/// runGuarded under toolPolicy(program): every message on `err` as
/// "<program>: <message>", status 1, 2 for a usageError.
int
runGuarded(const std::string & program, std::ostream & out, std::ostream & err, const std::function<int()> & body);

/// What a tool's command line asks for before the tool's own work.
struct toolRequest
{
  bool help = false;    ///< print the help text
  bool version = false; ///< print the version line
};

/// The entry of trainMend, evalMend, normMend, qcMend and makePhantoms,
/// guarded under toolPolicy(program): `parse` reads the command line (keeping
/// what `run` needs) and says what it asks for; then --help prints `usage` on
/// `out`, --version prints "<program> <version><versionDetail>" on `out`, and
/// anything else is `run`. Returns successStatus unless an exception or lost
/// output says otherwise.
int
runTool(const std::string & program,
        std::ostream & out,
        std::ostream & err,
        const std::function<toolRequest()> & parse,
        const std::function<void(std::ostream &)> & usage,
        const std::function<void()> & run,
        const std::string & versionDetail = std::string());

} // namespace mend
