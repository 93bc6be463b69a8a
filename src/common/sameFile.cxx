// Names that reach one file, and outputs kept apart from inputs.
#include "common/sameFile.h"

#include "common/directOutput.h"
#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/quotedText.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mend
{

namespace
{

// realpath of a name that exists, "" otherwise.
std::string
resolvedPath(const std::string & name)
{
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(name.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string
currentFolder()
{
  const std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
  return folder ? std::string(folder.get()) : std::string("/");
}

// "." and ".." taken out and slashes made single, by the text alone: for a
// folder that does not exist, whose links nobody can resolve either.
std::string
lexicallyNormal(const std::string & absolute)
{
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < absolute.size();)
  {
    const std::size_t slash = std::min(absolute.find('/', start), absolute.size());
    const std::string part = absolute.substr(start, slash - start);
    if (part == "..")
    {
      if (!parts.empty())
      {
        parts.pop_back();
      }
    }
    else if (!part.empty() && part != ".")
    {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string path;
  for (const std::string & part : parts)
  {
    path += "/" + part;
  }
  return path.empty() ? std::string("/") : path;
}

// What one name reaches: its file's identity when it is there, and its
// normalised path either way.
struct fileIdentity
{
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

fileIdentity
identityOf(const std::string & name)
{
  fileIdentity identity;
  struct stat status;
  if (stat(name.c_str(), &status) == 0)
  {
    identity.exists = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
  }
  identity.path = normalisedPath(name);
  return identity;
}

std::string
quoted(const runFile & file)
{
  return file.what + " '" + escapeControlBytes(file.name) + "'";
}

} // namespace

std::string
normalisedPath(const std::string & name)
{
  const std::string whole = resolvedPath(name);
  if (!whole.empty())
  {
    return whole;
  }
  const std::string base = baseNameOf(name);
  // A name not there yet: its folder, when that exists, decides where it
  // would be made, links and all.
  const std::string folder = resolvedPath(folderToOpen(name));
  if (!folder.empty() && !base.empty() && base != "." && base != "..")
  {
    return lexicallyNormal(folder + "/" + base);
  }
  return lexicallyNormal(!name.empty() && name[0] == '/' ? name : currentFolder() + "/" + name);
}

bool
sameFile(const std::string & a, const std::string & b)
{
  const fileIdentity first = identityOf(a);
  const fileIdentity second = identityOf(b);
  if (first.exists && second.exists)
  {
    return first.device == second.device && first.inode == second.inode;
  }
  return first.path == second.path;
}

void
requireSeparateOutputs(const std::vector<runFile> & inputs, const std::vector<runFile> & outputs)
{
  // Each name is looked up once, so that a run of many labels with many
  // images per label costs a stat per name, not one per pair.
  struct seenFile
  {
    const runFile * file;
    bool input;
  };
  std::map<std::pair<dev_t, ino_t>, seenFile> byInode;
  std::map<std::string, seenFile> byPath;
  // The first file seen under the identity, or null after recording this one.
  auto seenBefore = [&](const runFile & file, const fileIdentity & identity, bool input) -> const seenFile *
  {
    if (identity.exists)
    {
      const auto found = byInode.find({ identity.device, identity.inode });
      if (found != byInode.end())
      {
        return &found->second;
      }
    }
    const auto found = byPath.find(identity.path);
    if (found != byPath.end())
    {
      return &found->second;
    }
    if (identity.exists)
    {
      byInode.emplace(std::make_pair(identity.device, identity.inode), seenFile{ &file, input });
    }
    byPath.emplace(identity.path, seenFile{ &file, input });
    return nullptr;
  };
  for (const runFile & input : inputs)
  {
    const fileIdentity identity = identityOf(input.name);
    if (!identity.exists || identity.regular)
    {
      (void)seenBefore(input, identity, true);
    }
  }
  for (const runFile & output : outputs)
  {
    // Written into, not replaced (/dev/null, a FIFO, /dev/stdout whatever it
    // leads to): what the run has read stays as it was read.
    if (isDirectOutput(output.name))
    {
      continue;
    }
    const fileIdentity identity = identityOf(output.name);
    const seenFile * other = seenBefore(output, identity, false);
    if (other == nullptr)
    {
      continue;
    }
    throw MendError(quoted(output) + " is the same file as the " + quoted(*other->file) +
                    (other->input ? ": writing it would destroy an input of the run; give the output another name"
                                  : ": one output of the run would overwrite the other; give each its own name"));
  }
}

} // namespace mend
