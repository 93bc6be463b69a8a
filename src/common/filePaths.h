// The parts of file names (the folder of a list and cells relative to it, the
// folder a file is written in, the file's own name) and whether a name is there.
#pragma once

#include <string>

namespace mend
{

/// The folder part of `fileName`, without a trailing slash: "a/b" for
/// "a/b/p.tsv" (and for "a/b//p.tsv"), "/" for a file in the root, "" for a
/// bare name. pathInFolder(folderOf(f), name) names `name` beside `f`.
std::string
folderOf(const std::string & fileName);

/// The file's own name, after the last slash: "p.tsv" for "a/b/p.tsv", "" for "a/b/".
std::string
baseNameOf(const std::string & fileName);

/// Everything up to and including the last slash, "" for a bare name:
/// folderPartOf(f) + baseNameOf(f) is f.
std::string
folderPartOf(const std::string & fileName);

/// The folder to open (list, stat, sync) for a file, as messages name it:
/// folderPartOf with its slash ("a/b/", "/", "a//"), "." for a bare name.
std::string
folderToOpen(const std::string & fileName);

/// `path` itself when absolute or when `folder` is empty, else folder/path
/// (one slash between them).
std::string
pathInFolder(const std::string & folder, const std::string & path);

/// Whether something (a file, a folder, a device) is found under `name`; a
/// link counts for what it points to.
bool
pathExists(const std::string & name);

/// Whether `name` is a regular file, or a link to one.
bool
isRegularFile(const std::string & name);

/// What keeps a file from being made in the folder of `fileName`, "" when
/// nothing is known to (a device or FIFO, written into, never has a fault
/// here): "its folder 'a/' does not exist" (or "... cannot be
/// opened: <reason>", "... is not writable (<reason>)"), or "'a/' is not a folder".
std::string
outputFolderFault(const std::string & fileName);

} // namespace mend
