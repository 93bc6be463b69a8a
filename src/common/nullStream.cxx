// A stream that swallows what it is given.
#include "common/nullStream.h"

#include <streambuf>

namespace mend
{

namespace
{

class nullBuffer : public std::streambuf
{
protected:
  int overflow(int c) override { return c; }
};

} // namespace

std::ostream &
nullStream()
{
  static thread_local nullBuffer buffer;
  static thread_local std::ostream stream(&buffer);
  return stream;
}

} // namespace mend
