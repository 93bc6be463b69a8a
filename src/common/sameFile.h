// Whether two file names reach one file, and the check that no output of a
// run overwrites one of its inputs or another of its outputs.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// `name` as an absolute path without ".", ".." or repeated slashes, the
/// links of its folders resolved (and its own, when it exists): two names of
/// one place give the same text even when the file is not there yet.
std::string
normalisedPath(const std::string & name);

/// Whether `a` and `b` reach one file: the same device and inode when both
/// exist (hard and symbolic links count), else the same normalisedPath.
bool
sameFile(const std::string & a, const std::string & b);

/// A file of a run as messages name it: "output image", "segmentation".
struct runFile
{
  std::string what;
  std::string name;
};

/// Throws MendError when an output is the same file as an input ("<output>
/// '<o>' is the same file as the <input> '<i>': writing it would destroy an
/// input of the run; ...") or as an earlier output ("...: one output of the
/// run would overwrite the other; ..."); called before a run's first write.
/// Outputs that are written into rather than replaced (isDirectOutput:
/// devices, FIFOs, /dev/stdout) are left out, and so are inputs that are no
/// regular file.
void
requireSeparateOutputs(const std::vector<runFile> & inputs, const std::vector<runFile> & outputs);

} // namespace mend
