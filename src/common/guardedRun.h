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

/// `text` on one line: line breaks and tabs become spaces, trailing blanks go.
std::string
oneLine(const std::string & text);

/// Flushes `stream` and tells whether everything written to it arrived.
bool
streamWritten(std::ostream & stream);

/// Runs `body` and returns its status. Every exception becomes one line
/// "<program>: <message>" on `err` (ITK's description, "not enough memory",
/// or "<program> stopped: ..." for anything unforeseen) and status 1; a
/// usageError gives status 2. Afterwards `out` and `err` are checked: output
/// that could not be written (a full disk, a closed pipe) is a failure too,
/// reported on `err` with status 1.
int
runGuarded(const std::string & program, std::ostream & out, std::ostream & err, const std::function<int()> & body);

} // namespace mend
