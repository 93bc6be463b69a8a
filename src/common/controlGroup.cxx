// The folders of this process's control groups, from /proc/self/cgroup and /proc/self/mountinfo.
#include "common/controlGroup.h"

#include <fstream>
#include <sstream>

namespace mend
{

namespace
{

std::string
fileText(const std::string & fileName)
{
  std::ifstream in(fileName);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string>
words(const std::string & line)
{
  std::istringstream in(line);
  std::vector<std::string> result;
  std::string word;
  while (in >> word)
  {
    result.push_back(word);
  }
  return result;
}

// mountinfo writes a space, tab, newline or backslash of a path as \ooo.
std::string
unescapeMountPath(const std::string & text)
{
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    const bool octal = text[i] == '\\' && i + 3 < text.size() && text.find_first_not_of("01234567", i + 1) >= i + 4;
    if (octal)
    {
      path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    }
    else
    {
      path += text[i];
    }
  }
  return path;
}

bool
hasOption(const std::string & options, const std::string & option)
{
  std::istringstream in(options);
  std::string item;
  while (std::getline(in, item, ','))
  {
    if (item == option)
    {
      return true;
    }
  }
  return false;
}

// The folders of `group` (a path in a hierarchy mounted at `mountPoint` from
// its `mountRoot`), from the group up to the mount point.
std::vector<std::string>
foldersUpTo(const std::string & mountPoint, const std::string & mountRoot, std::string group)
{
  // Inside a namespace or a container the mount shows the group's own part of
  // the hierarchy: strip the part of the path the mount leaves out.
  if (mountRoot != "/" && group.compare(0, mountRoot.size(), mountRoot) == 0 &&
      (group.size() == mountRoot.size() || group[mountRoot.size()] == '/'))
  {
    group = group.substr(mountRoot.size());
  }
  while (group.size() > 1 && group.back() == '/')
  {
    group.pop_back();
  }
  std::vector<std::string> folders;
  for (;;)
  {
    folders.push_back(group.empty() || group == "/" ? mountPoint : mountPoint + group);
    if (group.empty() || group == "/")
    {
      break;
    }
    group = group.substr(0, group.find_last_of('/'));
  }
  return folders;
}

} // namespace

controlGroupFolders
controlGroupFoldersOf(const std::string & controller, const std::string & cgroupText, const std::string & mountInfoText)
{
  // /proc/self/cgroup: "0::/path" (v2), "4:memory:/path" or "5:cpu,memory:/path" (v1).
  std::string v1Group;
  std::string v2Group;
  bool haveV1 = false;
  bool haveV2 = false;
  std::istringstream cgroups(cgroupText);
  std::string line;
  while (std::getline(cgroups, line))
  {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
    {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty())
    {
      v2Group = group;
      haveV2 = true;
    }
    else if (hasOption(controllers, controller))
    {
      v1Group = group;
      haveV1 = true;
    }
  }
  // mountinfo: "id parent major:minor root mountPoint options [optional...] - type source superOptions".
  std::istringstream mounts(mountInfoText);
  while (std::getline(mounts, line))
  {
    const std::vector<std::string> fields = words(line);
    std::size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-")
    {
      ++dash;
    }
    if (dash < 5 || dash + 1 >= fields.size())
    {
      continue;
    }
    const std::string & type = fields[dash + 1];
    const std::string superOptions = dash + 3 < fields.size() ? fields[dash + 3] : std::string();
    const std::string root = unescapeMountPath(fields[3]);
    const std::string mountPoint = unescapeMountPath(fields[4]);
    if (haveV1 && type == "cgroup" && hasOption(superOptions, controller))
    {
      return { foldersUpTo(mountPoint, root, v1Group), false };
    }
    if (haveV2 && !haveV1 && type == "cgroup2")
    {
      return { foldersUpTo(mountPoint, root, v2Group), true };
    }
  }
  return {};
}

controlGroupFolders
ownControlGroupFolders(const std::string & controller)
{
  return controlGroupFoldersOf(controller, fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"));
}

std::vector<std::string>
controlGroupFileWords(const std::string & fileName)
{
  return words(fileText(fileName));
}

} // namespace mend
