// The one error type of the system: a one-line message that main prints.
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

} // namespace mend
