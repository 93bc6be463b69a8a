// The tree file: a versioned text of the settings, the base score and the
// nodes of every tree, one line each, written so that every double reads back
// to itself.
#include "boost/treeFile.h"

#include "common/completeFile.h"
#include "common/mendError.h"
#include "common/quotedText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace mend
{

namespace
{

// The longest result has 24 characters (a sign, 17 digits, the point and an exponent such as
// e-308), so with its closing null it fits the 32 bytes.
std::string
numberText(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The words of one line, split at blanks and tabs; a CR before the line feed
// is no word.
std::vector<std::string>
wordsOf(const std::string & line)
{
  // "split 3 0.5 1 2" followed by a CR gives five words. A line of blanks alone gives none, so
  // callers test the count before they look at words[0].
  std::vector<std::string> words;
  std::size_t at = 0;
  const char * blanks = " \t\r";
  while ((at = line.find_first_not_of(blanks, at)) != std::string::npos)
  {
    // With no blank after the word the search gives npos, which the minimum turns into the end of
    // the line. The next search then starts there, finds nothing and ends the loop.
    const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Quotes a piece of the file in a message. The cut to 40 bytes comes before the escaping, so it
// cannot fall inside an escape sequence, though the escaped text may be longer than 40.
std::string
shown(const std::string & word)
{
  return escapeControlBytes(word.size() > 40 ? word.substr(0, 40) + "..." : word);
}

// Reads the file line by line, with the faults named by file and line.
class treeFileReader
{
public:
  // Both strings are held by reference, not copied, so they must outlive the reader. readTreeFile
  // keeps them for the whole of its run.
  treeFileReader(const std::string & fileName, const std::string & text)
    : m_Name(fileName)
    , m_Text(text)
  {
  }

  [[noreturn]] void fail(const std::string & what) const
  {
    throw MendError("tree file '" + escapeControlBytes(m_Name) + "' is damaged: " + what);
  }
  [[noreturn]] void failHere(const std::string & what) const { fail("line " + std::to_string(m_Line) + " " + what); }

  // After a last line without a line feed m_At is one past the size, and the plain unsigned
  // difference would wrap round to a huge count. The limits on tree and node counts rest on this
  // number.
  std::size_t bytesLeft() const { return m_At >= m_Text.size() ? 0 : m_Text.size() - m_At; }
  long line() const { return m_Line; }

  // The next line's words; false at the end of the text.
  bool next(std::vector<std::string> & words)
  {
    if (m_At >= m_Text.size())
    {
      return false;
    }
    // A last line without a line feed runs to the end of the text. Stepping to end + 1 skips the
    // line feed otherwise.
    const std::size_t end = std::min(m_Text.find('\n', m_At), m_Text.size());
    m_Current = m_Text.substr(m_At, end - m_At);
    m_At = end + 1;
    ++m_Line;
    words = wordsOf(m_Current);
    return true;
  }

  // The raw line as last read, a CR included. It stays unchanged when next returns false.
  const std::string & current() const { return m_Current; }

  // The next line, which must be there: `expected` names what it should hold.
  std::vector<std::string> expect(const std::string & expected)
  {
    std::vector<std::string> words;
    if (!next(words))
    {
      // At the end of the text next leaves m_Line alone, so the message names the last line that
      // was there.
      fail("it ends after line " + std::to_string(m_Line) + ", where " + expected + " should follow");
    }
    return words;
  }

  double real(const std::string & word, const char * field) const
  {
    double value = 0.0;
    const char * first = word.data();
    const char * last = first + word.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole word must be used up, so "0.5x" is refused although its start is a number.
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (error != std::errc() || end != last || !std::isfinite(value))
    {
      failHere("holds " + std::string(field) + " '" + shown(word) + "', which is not a finite number");
    }
    return value;
  }

  std::int64_t integer(const std::string & word, const char * field, std::int64_t low, std::int64_t high) const
  {
    std::int64_t value = 0;
    const char * first = word.data();
    const char * last = first + word.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // An empty word or one too large for 64 bits comes back as an error. The range is tested on
    // the 64-bit value, so callers that pass 32-bit limits can narrow the result without loss.
    if (error != std::errc() || end != last || value < low || value > high)
    {
      failHere("holds " + std::string(field) + " '" + shown(word) + "', which is not a whole number from " +
               std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
  }

  // A line "<key> <value>", its value's word.
  std::string keyed(const char * key)
  {
    // The key must stand on the very next line. The settings therefore have one fixed order, the
    // one in which treeFileText writes them.
    const std::vector<std::string> words = expect(std::string("the line '") + key + " ...'");
    if (words.size() != 2 || words[0] != key)
    {
      failHere("reads '" + shown(m_Current) + "', not '" + key + " <value>'");
    }
    return words[1];
  }

private:
  const std::string & m_Name;
  const std::string & m_Text;
  // Offset of the first byte not yet read, the start of the next line.
  std::size_t m_At = 0;
  // Number of the line last read, counted from 1; 0 before the first.
  long m_Line = 0;
  std::string m_Current;
};

bool
readWholeFile(const std::string & fileName, std::string & text)
{
  // False means that there is no file to read, which a caller may accept; a fault in a file that
  // was opened is thrown instead.
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open())
  {
    return false;
  }
  struct stat status;
  // Opening a folder for reading can succeed on POSIX systems, so the successful open above does
  // not rule one out.
  if (stat(fileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
  {
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad())
  {
    throw MendError("cannot read tree file '" + escapeControlBytes(fileName) + "'");
  }
  return true;
}

// "" when the nodes form one tree rooted at node 0 no deeper than
// maxTreeDepth: every other node is the child of exactly one node and is
// reached from the root. Walking such a tree always ends, within its depth.
std::string
treeShapeFault(const std::vector<treeNode> & tree)
{
  const std::size_t n = tree.size();
  if (n == 0)
  {
    return "it has no nodes";
  }
  std::vector<std::int32_t> parents(n, 0);
  for (std::size_t i = 0; i < n; ++i)
  {
    const treeNode & node = tree[i];
    if (node.isLeaf())
    {
      continue;
    }
    for (const std::int32_t child : { node.left, node.right })
    {
      // The root, node 0, may not be a child, and the test against 1 also catches negative indices
      // before the cast to an unsigned type would turn them into huge ones.
      if (child < 1 || static_cast<std::size_t>(child) >= n)
      {
        return "node " + std::to_string(i) + " has the child " + std::to_string(child) + ", not one of nodes 1 to " +
               std::to_string(n - 1);
      }
      // Counts edges, not parents, so a node that names the same child on both sides is refused
      // too.
      if (++parents[static_cast<std::size_t>(child)] > 1)
      {
        return "node " + std::to_string(child) + " is the child of more than one node";
      }
    }
  }
  // Every node but the root has one parent at most; those the walk from the
  // root does not reach form cycles of their own or hang from them.
  std::vector<std::int32_t> depth(n, -1);
  // A stack of nodes still to visit, in place of recursion. No mark for visited nodes is needed:
  // the root has no parent and any other node at most one, so none is pushed twice.
  std::vector<std::size_t> open{ 0 };
  depth[0] = 0;
  std::size_t reached = 1;
  while (!open.empty())
  {
    const std::size_t i = open.back();
    open.pop_back();
    if (tree[i].isLeaf())
    {
      continue;
    }
    // Only inner nodes get here, so a leaf at depth 64 is accepted while a split at depth 64 is
    // refused.
    if (depth[i] + 1 > maxTreeDepth)
    {
      return "it is deeper than " + std::to_string(maxTreeDepth) + " levels";
    }
    for (const std::int32_t child : { tree[i].left, tree[i].right })
    {
      depth[static_cast<std::size_t>(child)] = depth[i] + 1;
      open.push_back(static_cast<std::size_t>(child));
      ++reached;
    }
  }
  // Example: of five nodes, node 0 is a leaf, node 1 has the children 2 and 3, and node 2 has 1
  // and 4. No node has two parents, yet the walk reaches only the root, and 4 of 5 are reported.
  if (reached != n)
  {
    return std::to_string(n - reached) + " of its " + std::to_string(n) + " nodes are not reached from its root";
  }
  return std::string();
}

[[noreturn]] void
failWrite(const std::string & fileName, const std::string & what)
{
  throw MendError("cannot write tree file '" + escapeControlBytes(fileName) + "': " + what);
}

} // namespace

std::string
treeFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-GBTrees-Tlabel" + std::to_string(label);
}

// readTreeFile expects exactly these lines in this order, so a change here needs the same change
// there, and a new treeFileVersion if older files are to be told apart.
std::string
treeFileText(const treeEnsemble & model)
{
  std::string text = std::string(treeFileMagic) + " " + std::to_string(treeFileVersion) + "\n";
  const treeSettingsRecord & s = model.settings;
  text += "depth " + std::to_string(s.depth) + "\n";
  text += "learningRate " + numberText(s.learningRate) + "\n";
  text += "iterations " + std::to_string(s.iterations) + "\n";
  text += "minChildHessian " + numberText(s.minChildHessian) + "\n";
  text += "lambda " + numberText(s.lambda) + "\n";
  text += "bins " + std::to_string(s.bins) + "\n";
  text += "baseScore " + numberText(model.baseScore) + "\n";
  text += "trees " + std::to_string(model.trees.size()) + "\n";
  for (const std::vector<treeNode> & tree : model.trees)
  {
    text += "tree " + std::to_string(tree.size()) + "\n";
    for (const treeNode & node : tree)
    {
      // Only the fields that matter to the kind of node are written. A leaf's threshold and
      // children, and an inner node's value, come back from the file as the defaults of treeNode.
      if (node.isLeaf())
      {
        text += "leaf " + numberText(node.value) + "\n";
      }
      else
      {
        text += "split " + std::to_string(node.feature) + " " + numberText(node.threshold) + " " +
                std::to_string(node.left) + " " + std::to_string(node.right) + "\n";
      }
    }
  }
  return text;
}

std::string
treeEnsembleFault(const treeEnsemble & model)
{
  const treeSettingsRecord & s = model.settings;
  if (!std::isfinite(s.learningRate) || !std::isfinite(s.minChildHessian) || !std::isfinite(s.lambda) ||
      !std::isfinite(model.baseScore))
  {
    return "a setting or the base score is not a finite number";
  }
  // The same ranges as readTreeFile demands; the two must change together, or the writer could
  // produce a file that the reader refuses.
  if (s.depth < 0 || s.depth > maxTreeDepth || s.iterations < 0 || s.bins < 2 || s.bins > 256)
  {
    return "the depth is " + std::to_string(s.depth) + ", the iterations " + std::to_string(s.iterations) +
           ", the bins " + std::to_string(s.bins) + ": the depth must be 0 to " + std::to_string(maxTreeDepth) +
           ", the iterations 0 or more, the bins 2 to 256";
  }
  for (std::size_t t = 0; t < model.trees.size(); ++t)
  {
    for (const treeNode & node : model.trees[t])
    {
      // Tests the one real number that treeFileText writes for this node. A tree without nodes
      // passes this loop and is caught by treeShapeFault below.
      if (!std::isfinite(node.isLeaf() ? node.value : node.threshold))
      {
        return "tree " + std::to_string(t + 1) + " holds a number that is not finite";
      }
    }
    const std::string fault = treeShapeFault(model.trees[t]);
    if (!fault.empty())
    {
      return "tree " + std::to_string(t + 1) + ": " + fault;
    }
  }
  return std::string();
}

void
writeTreeFile(const std::string & fileName, const treeEnsemble & model)
{
  // Checked before the file is touched, so a refused model leaves an earlier file as it was.
  const std::string fault = treeEnsembleFault(model);
  if (!fault.empty())
  {
    failWrite(fileName, fault);
  }
  const textWriteFault written = tryWriteTextFileCompletely(fileName, treeFileText(model));
  // failWrite does not return, so the cases that call it need no break.
  switch (written.failed)
  {
    case textWriteFault::none:
      break;
    case textWriteFault::create:
      failWrite(fileName, std::string("cannot create it: ") + std::strerror(written.error));
    case textWriteFault::write:
      failWrite(fileName, std::string("write failed: ") + std::strerror(written.error));
    case textWriteFault::commit:
      failWrite(fileName, std::string("cannot rename the finished file into place: ") + std::strerror(written.error));
  }
}

bool
readTreeFile(const std::string & fileName, treeEnsemble & model)
{
  std::string text;
  if (!readWholeFile(fileName, text))
  {
    return false;
  }
  treeFileReader in(fileName, text);
  std::vector<std::string> words;
  const std::string magic(treeFileMagic);
  // The raw line is compared, space after the magic included, so words spaced differently do not
  // pass. An empty file fails at next, before the comparison.
  if (!in.next(words) || in.current().compare(0, magic.size() + 1, magic + " ") != 0)
  {
    in.fail("line 1 is not '" + magic + " " + std::to_string(treeFileVersion) + "'");
  }
  {
    // The magic itself is three words, which makes the version the fourth. With any other count
    // the version stays empty, fails to parse and is refused as damage below.
    const std::string version = words.size() == 4 ? words[3] : std::string();
    int number = 0;
    const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), number);
    // A higher version, such as 2, is reported as a newer format rather than as damage.
    if (error == std::errc() && end == version.data() + version.size() && number > treeFileVersion)
    {
      throw MendError("tree file '" + escapeControlBytes(fileName) +
                      "' was written by a newer trainMend (format version " + std::to_string(number) +
                      "; this one reads version " + std::to_string(treeFileVersion) + ")");
    }
    // Compared as text, so "01" is refused although it parses as 1.
    if (words.size() != 4 || version != std::to_string(treeFileVersion))
    {
      in.fail("line 1 reads '" + shown(in.current()) + "', not '" + magic + " " + std::to_string(treeFileVersion) +
              "'");
    }
  }

  // Everything is read into a local model, so a throw at any later line leaves the caller's model
  // unchanged.
  treeEnsemble read;
  treeSettingsRecord & s = read.settings;
  s.depth = static_cast<std::int32_t>(in.integer(in.keyed("depth"), "the depth", 0, maxTreeDepth));
  s.learningRate = in.real(in.keyed("learningRate"), "the learning rate");
  s.iterations = static_cast<std::int32_t>(in.integer(in.keyed("iterations"), "the iterations", 0, INT32_MAX));
  s.minChildHessian = in.real(in.keyed("minChildHessian"), "the minimum child hessian");
  s.lambda = in.real(in.keyed("lambda"), "lambda");
  s.bins = static_cast<std::int32_t>(in.integer(in.keyed("bins"), "the bin count", 2, 256));
  read.baseScore = in.real(in.keyed("baseScore"), "the base score");
  // Each tree takes two lines of at least 7 bytes ("tree 1", "leaf 0" and
  // their line feeds), each node one: counts beyond that cannot be in the
  // file, and are refused before anything is allocated for them.
  // (The last line may lack its line feed.)
  const std::string treeCountWord = in.keyed("trees");
  // bytesLeft must be taken after the "trees" line has been read, hence the separate statement for
  // its word. With 27 bytes left the limit is 28 / 14 = 2 trees.
  const std::int64_t treeCount =
    in.integer(treeCountWord, "the tree count", 0, static_cast<std::int64_t>((in.bytesLeft() + 1) / 14));
  read.trees.reserve(static_cast<std::size_t>(treeCount));
  for (std::int64_t t = 1; t <= treeCount; ++t)
  {
    const std::string treeName = "tree " + std::to_string(t) + " of " + std::to_string(treeCount);
    words = in.expect("the line 'tree <nodes>' of " + treeName);
    if (words.size() != 2 || words[0] != "tree")
    {
      in.failHere("reads '" + shown(in.current()) + "', not 'tree <nodes>' of " + treeName);
    }
    // The "tree" line is already behind, so bytesLeft covers just what follows it: 20 bytes allow
    // 21 / 7 = 3 nodes. INT32_MAX caps the count because children are 32-bit indices.
    const std::int64_t nodeCount =
      in.integer(words[1],
                 "the node count",
                 1,
                 std::min<std::int64_t>(INT32_MAX, static_cast<std::int64_t>((in.bytesLeft() + 1) / 7)));
    // Each node starts as a leaf with feature -1. A "leaf" line therefore sets only the value, and
    // a "split" line, whose feature is 0 or more, turns the node into an inner one.
    std::vector<treeNode> tree(static_cast<std::size_t>(nodeCount));
    const long first = in.line() + 1;
    for (treeNode & node : tree)
    {
      words = in.expect("the rest of " + treeName);
      if (words.size() == 2 && words[0] == "leaf")
      {
        node.value = in.real(words[1], "a leaf value");
      }
      else if (words.size() == 5 && words[0] == "split")
      {
        node.feature = static_cast<std::int32_t>(in.integer(words[1], "a feature", 0, INT32_MAX));
        node.threshold = in.real(words[2], "a threshold");
        // Only the 32-bit range is tested here; whether the child exists in this tree is left to
        // treeShapeFault, once all nodes are read.
        node.left = static_cast<std::int32_t>(in.integer(words[3], "a child", 0, INT32_MAX));
        node.right = static_cast<std::int32_t>(in.integer(words[4], "a child", 0, INT32_MAX));
      }
      else
      {
        in.failHere("reads '" + shown(in.current()) +
                    "', not 'leaf <value>' or 'split <feature> <threshold> <left> "
                    "<right>'");
      }
    }
    // treeScore walks the trees without checks of its own and relies on this one. The features
    // have no upper limit here, since the file does not say how many there are; treeFeatureFault
    // tests them against a count.
    const std::string fault = treeShapeFault(tree);
    if (!fault.empty())
    {
      in.fail(treeName + " (lines " + std::to_string(first) + " to " + std::to_string(in.line()) +
              ") is no tree: " + fault);
    }
    read.trees.push_back(std::move(tree));
  }
  // Blank lines may follow the last tree. Anything else means that the tree count and the content
  // disagree, for example a count of 2 before three trees.
  while (in.next(words))
  {
    if (!words.empty())
    {
      in.failHere("holds '" + shown(in.current()) + "' after the last of the " + std::to_string(treeCount) + " trees");
    }
  }
  model = std::move(read);
  return true;
}

} // namespace mend
