// The control groups of this process: the folders of its own group and of
// each parent group for one controller, under cgroup v1 or v2, and their files.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// Where a process's control group for one controller keeps its files.
struct controlGroupFolders
{
  /// From the process's own group up to the root of the mounted hierarchy (a
  /// parent's limit binds too); empty when no hierarchy of the controller is mounted.
  std::vector<std::string> folders;
  /// The unified tree of cgroup v2, whose files are named otherwise than v1's.
  bool unified = false;
};

/// The folders of the group for `controller` ("memory", "cpu"), found from
/// the texts of /proc/self/cgroup and /proc/self/mountinfo. A v1 hierarchy of
/// the controller wins over the unified tree (hybrid systems mount both).
controlGroupFolders
controlGroupFoldersOf(const std::string & controller,
                      const std::string & cgroupText,
                      const std::string & mountInfoText);

/// The same for this process.
controlGroupFolders
ownControlGroupFolders(const std::string & controller);

/// The whitespace-separated words of a control group file; empty when it is
/// missing or cannot be read.
std::vector<std::string>
controlGroupFileWords(const std::string & fileName);

} // namespace mend
