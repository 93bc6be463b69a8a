// The tree file of a label: its name, its text, the complete-or-absent writer
// and the reader that refuses a damaged file.
#pragma once

#include "boost/treeModel.h"

#include <string>

namespace mend
{

/// "<prefix>-GBTrees-Tlabel<label>"
std::string
treeFileName(const std::string & modelPrefix, int label);

/// The first line of a tree file, the format and its version.
constexpr const char * treeFileMagic = "labelMend gradient-boosted trees";
constexpr int treeFileVersion = 1;

/// The deepest tree a file may hold (and the trainer grow): far beyond any
/// useful depth, and low enough that no walk through a tree is long.
constexpr int maxTreeDepth = 64;

/// The text of a tree file. Every real number is written with %.17g, which
/// reads back to the same double.
std::string
treeFileText(const treeEnsemble & model);

/// "" when the trees are well formed (every node reached once from the root,
/// children in range, no deeper than maxTreeDepth, finite numbers, a feature
/// of 0 or more at every inner node); otherwise what is wrong.
std::string
treeEnsembleFault(const treeEnsemble & model);

/// Writes the tree file, completely or not at all. Throws MendError when it
/// cannot, or when the reader would refuse the file.
void
writeTreeFile(const std::string & fileName, const treeEnsemble & model);

/// Reads a tree file into `model`. Returns false when the file cannot be
/// opened (or is a folder). A damaged file throws MendError naming the file
/// and the line; `model` is left as it was then.
bool
readTreeFile(const std::string & fileName, treeEnsemble & model);

} // namespace mend
