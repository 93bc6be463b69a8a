// Complete-or-nothing files: temporary names, commit by rename, text files.
#include "common/completeFile.h"

#include "common/mendError.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace mend
{

temporaryFile::temporaryFile(const std::string & fileName)
  : m_FileName(fileName)
{
  // Keep the folder and the whole file name (ITK picks the format from its
  // ending), and mark the file as hidden and unfinished by its leading part.
  const std::size_t slash = fileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  m_Name = folder + ".part" + std::to_string(static_cast<long>(getpid())) + "-" + base;
}

temporaryFile::~temporaryFile()
{
  if (!m_Done)
  {
    std::remove(m_Name.c_str());
  }
}

int
temporaryFile::tryCommit()
{
  if (std::rename(m_Name.c_str(), m_FileName.c_str()) != 0)
  {
    // The reason of the rename, not of the removal that follows.
    const int error = errno;
    std::remove(m_Name.c_str());
    m_Done = true;
    return error;
  }
  m_Done = true;
  return 0;
}

void
temporaryFile::commit()
{
  if (tryCommit() != 0)
  {
    throw MendError("cannot write '" + m_FileName + "': the finished file could not be moved into place");
  }
}

void
writeTextFileCompletely(const std::string & fileName, const std::string & text)
{
  temporaryFile part(fileName);
  {
    std::ofstream out(part.name(), std::ios::binary | std::ios::trunc);
    if (out)
    {
      out << text;
      out.flush();
    }
    if (!out)
    {
      throw MendError("cannot write '" + fileName + "'");
    }
    out.close();
    if (!out)
    {
      throw MendError("cannot write '" + fileName + "'");
    }
  }
  part.commit();
}

} // namespace mend
