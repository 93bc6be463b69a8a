// The parts of file names.
#include "common/filePaths.h"

#include "common/directOutput.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace mend
{

// Splits and joins names by their slashes as plain text, and asks the system about the file or
// folder behind a name. The last slash decides each split, and folderToOpen turns an empty folder
// part into one the system can open. outputFolderFault builds on these and returns the first fault
// it meets as text.
std::string
folderOf(const std::string & fileName)
{
  std::size_t end = fileName.find_last_of('/');
  if (end == std::string::npos)
  {
    return std::string();
  }
  // "a//p.tsv" is "a/p.tsv": the slashes before the name are one separator.
  while (end > 0 && fileName[end - 1] == '/')
  {
    --end;
  }
  // For "//p.tsv" the end goes from 1 to 0; "/" keeps the root distinct from the empty result of a
  // bare name.
  return end == 0 ? std::string("/") : fileName.substr(0, end);
}

std::string
baseNameOf(const std::string & fileName)
{
  const std::size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string
folderPartOf(const std::string & fileName)
{
  // "a//p.tsv" keeps 8 - 5 = 3 characters, "a//", so repeated slashes survive here, unlike in
  // folderOf.
  return fileName.substr(0, fileName.size() - baseNameOf(fileName).size());
}

std::string
folderToOpen(const std::string & fileName)
{
  const std::string folder = folderPartOf(fileName);
  return folder.empty() ? std::string(".") : folder;
}

std::string
pathInFolder(const std::string & folder, const std::string & path)
{
  // Returning early for an empty folder also keeps back() below valid.
  if (folder.empty() || (!path.empty() && path[0] == '/'))
  {
    return path;
  }
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

bool
pathExists(const std::string & name)
{
  struct stat status;
  return stat(name.c_str(), &status) == 0;
}

bool
isRegularFile(const std::string & name)
{
  struct stat status;
  return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string
outputFolderFault(const std::string & fileName)
{
  // A device or a FIFO is written into: its folder (/dev) need not be writable.
  if (isDirectOutput(fileName))
  {
    return std::string();
  }
  const std::string folder = folderToOpen(fileName);
  struct stat status;
  if (stat(folder.c_str(), &status) != 0)
  {
    return "its folder '" + folder + "' " +
           (errno == ENOENT ? std::string("does not exist") : "cannot be opened: " + std::string(std::strerror(errno)));
  }
  if (!S_ISDIR(status.st_mode))
  {
    return "'" + folder + "' is not a folder";
  }
  // Making an entry in a folder takes search permission as well as write permission.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
  {
    return "its folder '" + folder + "' is not writable (" + std::strerror(errno) + ")";
  }
  return std::string();
}

} // namespace mend
