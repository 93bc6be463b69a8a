// Complete-or-nothing text files.
#include "train/completeFile.h"

#include "common/mendError.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace mend
{

// The folder part keeps its slash: for process 42, "models/a.txt" becomes "models/.part42-a.txt",
// and a name without a slash stays in the current folder. Sharing the folder keeps the later
// rename within one directory.
std::string
temporaryFileName(const std::string & fileName)
{
  const std::size_t slash = fileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  return folder + ".part" + std::to_string(static_cast<long>(getpid())) + "-" + base;
}

void
moveIntoPlace(const std::string & temporaryName, const std::string & fileName)
{
  // On POSIX, rename replaces an existing target in one step, so a reader sees either the earlier
  // file or the finished one.
  if (std::rename(temporaryName.c_str(), fileName.c_str()) != 0)
  {
    std::remove(temporaryName.c_str());
    throw MendError("cannot write '" + fileName + "': the finished file could not be moved into place");
  }
}

void
writeTextFileCompletely(const std::string & fileName, const std::string & text)
{
  const std::string partName = temporaryFileName(fileName);
  {
    std::ofstream out(partName, std::ios::binary | std::ios::trunc);
    if (out)
    {
      out << text;
      // Buffered text may fail only when it reaches the disk; flushing brings that failure into
      // the stream's state before the test below.
      out.flush();
    }
    if (!out)
    {
      out.close();
      std::remove(partName.c_str());
      throw MendError("cannot write '" + fileName + "'");
    }
    // Closing can fail as well, so the state is tested again before the file may take its final
    // name.
    out.close();
    if (!out)
    {
      std::remove(partName.c_str());
      throw MendError("cannot write '" + fileName + "'");
    }
  }
  moveIntoPlace(partName, fileName);
}

} // namespace mend
