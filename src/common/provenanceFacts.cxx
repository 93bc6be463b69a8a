// What a program's record of its run cites besides its options.
#include "common/provenanceFacts.h"

#include "common/parallel.h"
#include "common/sha256.h"

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace mend
{

// Gathers the facts a run's record cites: start time and host as text, digests keyed by file name,
// names made absolute. The functions share no state; runContextAt leaves inputSha256 empty for its
// caller to fill.
runContext
runContextAt(std::time_t now)
{
  runContext context;
  std::tm utc{};
  char stamp[32] = "";
  if (gmtime_r(&now, &utc) != nullptr)
  {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  context.startedUtc = stamp;
  char host[256] = "";
  // The last byte of the zeroed buffer is kept out of reach, so even a cut name ends in a zero.
  if (gethostname(host, sizeof host - 1) == 0)
  {
    context.hostName = host;
  }
  return context;
}

std::map<std::string, std::string>
fileChecksums(const std::set<std::string> & files)
{
  const std::vector<std::string> names(files.begin(), files.end());
  // One slot per name, so chunks write without a lock; the map is filled afterwards by the calling
  // thread alone.
  std::vector<std::string> digests(names.size());
  parallelChunks(names.size(),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t i = first; i < last; ++i)
                   {
                     digests[i] = fileSha256Hex(names[i]);
                   }
                 });
  std::map<std::string, std::string> checksums;
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    checksums[names[i]] = digests[i];
  }
  return checksums;
}

std::string
citedFileName(const std::string & fileName)
{
  if (fileName.empty())
  {
    return fileName;
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
  // Worked on the text alone, links not followed: "/a/link/../b" becomes "/a/b".
  return error ? fileName : absolute.lexically_normal().string();
}

} // namespace mend
