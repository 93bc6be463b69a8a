// File names of list cells.
#include "common/filePaths.h"

namespace mend
{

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
  return end == 0 ? std::string("/") : fileName.substr(0, end);
}

std::string
pathInFolder(const std::string & folder, const std::string & path)
{
  if (folder.empty() || (!path.empty() && path[0] == '/'))
  {
    return path;
  }
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

} // namespace mend
