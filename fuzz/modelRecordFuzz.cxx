// Fuzz target: the reader of a model's subject record. A record that is read
// must be written by modelRecordJson into a text that reads back the same;
// any other input is refused with one line naming the file.
#include "boost/modelRecord.h"
#include "common/mendError.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// Equal records; `columns` false leaves the column names out.
bool
sameRecord(const mend::modelRecord & a, const mend::modelRecord & b, bool columns)
{
  if (a.orientation != b.orientation || a.subjects != b.subjects || a.features.size() != b.features.size())
  {
    return false;
  }
  for (std::size_t k = 0; k < a.features.size(); ++k)
  {
    const mend::featureScale & x = a.features[k];
    const mend::featureScale & y = b.features[k];
    if ((columns && x.column != y.column) || x.hasRange != y.hasRange || x.normalised != y.normalised ||
        (x.hasRange && (x.minMean != y.minMean || x.maxMean != y.maxMean)))
    {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  mend::modelRecord record;
  try
  {
    record = mend::parseModelRecord(text, "record.json");
  }
  catch (const mend::MendError & error)
  {
    const std::string message = error.what();
    if (message.rfind("model record 'record.json' is damaged: ", 0) != 0 || message.find('\n') != std::string::npos)
    {
      std::abort();
    }
    return 0;
  }
  // Column names that are not UTF-8 are written with U+FFFD: compare them
  // after one round, which leaves well-formed names as they are.
  const mend::modelRecord once = mend::parseModelRecord(mend::modelRecordJson(record), "record.json");
  const mend::modelRecord twice = mend::parseModelRecord(mend::modelRecordJson(once), "record.json");
  if (!sameRecord(once, record, false) || !sameRecord(once, twice, true))
  {
    std::abort();
  }
  return 0;
}
