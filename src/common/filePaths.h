// File names of list cells: the folder of a list, and cells relative to it.
#pragma once

#include <string>

namespace mend
{

/// The folder part of `fileName`, without a trailing slash: "a/b" for
/// "a/b/p.tsv" (and for "a/b//p.tsv"), "/" for a file in the root, "" for a
/// bare name. pathInFolder(folderOf(f), name) names `name` beside `f`.
std::string
folderOf(const std::string & fileName);

/// `path` itself when absolute or when `folder` is empty, else folder/path
/// (one slash between them).
std::string
pathInFolder(const std::string & folder, const std::string & path);

} // namespace mend
