// The error types of the system: one-line messages that the guarded entry prints.
#pragma once

#include <stdexcept>
#include <string>

namespace mend
{

/// A refusal or failure with a one-line message naming the file and values that are wrong.
class MendError : public std::runtime_error
{
public:
  explicit MendError(const std::string & message)
    : std::runtime_error(message)
  {
  }
};

/// A command line that cannot be run: the message names the option or
/// argument; the program ends with usageStatus.
class usageError : public MendError
{
public:
  using MendError::MendError;
};

} // namespace mend
