// Writing an image: to temporary names in the output's folder, checked whole
// (size, gzip stream) and synced, then renamed (the two files of a pair under
// the output's lock), so no reader sees half a file. A device or FIFO gets the
// checked file's bytes instead.
#include "common/completeFile.h"
#include "common/directOutput.h"
#include "common/filePaths.h"
#include "common/guardedRun.h"
#include "common/gzipBlocks.h"
#include "common/imageChecks.h"
#include "common/imageFiles.h"
#include "common/mendError.h"

#include "itkImageIOFactory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mend
{

namespace
{

const std::string incompleteWrite = ": the written file is incomplete or damaged (is the disk full?)";

// Some ITK writers (NIfTI among them) only print a message when they cannot
// open their output file or the disk is full, so the file itself is the proof
// of a write: it must be there and read back whole.
void
requireWrittenFile(const std::string & writtenName, const std::string & fileName)
{
  if (!isRegularFile(writtenName))
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "cannot write image file '" + fileName + "'", ITK_LOCATION);
  }
  const std::string fault = fileFault(writtenName, nullptr, false);
  if (!fault.empty())
  {
    throw itk::ExceptionObject(
      __FILE__, __LINE__, "cannot write image file '" + fileName + "'" + incompleteWrite, ITK_LOCATION);
  }
}

// The uncompressed file `plainName` as gzip blocks into `gzipName`, synced
// with the rest of the output at its commit: 0, or the errno of the failure.
int
compressInBlocks(const std::string & plainName, const std::string & gzipName)
{
  const int in = ::open(plainName.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
  {
    return errno;
  }
  struct stat status;
  int error = fstat(in, &status) != 0 ? errno : 0;
  const int out = error != 0 ? -1 : ::open(gzipName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (error == 0 && out < 0)
  {
    error = errno;
  }
  if (out >= 0)
  {
    try
    {
      error = writeGzipBlocks(in, static_cast<std::uint64_t>(status.st_size), out);
    }
    catch (...)
    {
      ::close(out);
      ::close(in);
      throw;
    }
    if (::close(out) != 0 && error == 0)
    {
      error = errno;
    }
  }
  ::close(in);
  return error;
}

// Standard error is closed while the writer runs: the NIfTI library prints
// some write failures (a full disk: "** ERROR: NWAD: wrote only N of M
// bytes") whatever its debug level, naming the temporary file; the check of
// the written file reports them on one line instead.
class quietStandardError
{
public:
  quietStandardError()
    : m_Saved(dup(2))
  {
    const int null = open("/dev/null", O_WRONLY);
    if (m_Saved >= 0 && null >= 0)
    {
      std::fflush(stderr);
      dup2(null, 2);
    }
    if (null >= 0)
    {
      close(null);
    }
  }
  ~quietStandardError()
  {
    if (m_Saved >= 0)
    {
      std::fflush(stderr);
      dup2(m_Saved, 2);
      close(m_Saved);
    }
  }
  quietStandardError(const quietStandardError &) = delete;
  quietStandardError & operator=(const quietStandardError &) = delete;

private:
  int m_Saved;
};

void
writeQuietly(const std::function<void(const std::string & name)> & write, const std::string & name)
{
  quietStandardError quiet;
  write(name);
}

// How a two-file format names its second file: the ending of the name given
// to the writer, the endings the writer may give the second file, whether the
// given name is the data file, and the header line that names the data file
// ("" where the names alone pair them).
struct twoFileFormat
{
  const char * ending;
  std::vector<const char *> companionEndings;
  bool givenIsData;
  const char * reference;
};

const twoFileFormat *
twoFileFormatOf(const std::string & fileName)
{
  static const twoFileFormat formats[] = {
    { ".hdr", { ".img", ".img.gz" }, false, "" },
    { ".img.gz", { ".hdr.gz", ".hdr" }, true, "" },
    { ".img", { ".hdr" }, true, "" },
    { ".mhd", { ".raw", ".zraw" }, false, "ElementDataFile = " },
    { ".nhdr", { ".raw", ".raw.gz" }, false, "data file: " },
  };
  for (const auto & format : formats)
  {
    if (endsWith(fileName, format.ending))
    {
      return &format;
    }
  }
  return nullptr;
}

// The name of a two-file output, the given one or a second file of it, that
// is a direct output (a device, a FIFO): "" when none is. Its two files are
// moved into place together, which no device or pipe can take part in.
std::string
directFileOfPair(const std::string & fileName, const twoFileFormat & format)
{
  if (isDirectOutput(fileName))
  {
    return fileName;
  }
  for (const char * ending : format.companionEndings)
  {
    const std::string companion = withoutEnding(fileName, format.ending) + ending;
    if (isDirectOutput(companion))
    {
      return companion;
    }
  }
  return std::string();
}

std::string
pairIntoDeviceFault(const std::string & name)
{
  return "'" + name +
         "' is a device or FIFO, which a two-file format cannot be written into; give a one-file ending such as "
         ".nii.gz";
}

} // namespace

std::string
outputImageFault(const std::string & fileName)
{
  if (fileName.empty())
  {
    return "is empty";
  }
  const std::string base = baseNameOf(fileName);
  if (base.empty())
  {
    return "names a folder, not a file";
  }
  if (base.size() > static_cast<std::size_t>(NAME_MAX))
  {
    return "has a file name of " + std::to_string(base.size()) + " bytes, longer than the file system allows (" +
           std::to_string(NAME_MAX) + ")";
  }
  struct stat status;
  if (stat(fileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
  {
    return "is a folder";
  }
  // NIfTI takes its format from the last ending alone; a second image ending
  // before it confuses its file naming (x.nii.nii.gz, x.nii.gz.nii).
  for (const char * inner : { ".nii", ".hdr", ".img", ".nii.gz", ".hdr.gz", ".img.gz" })
  {
    for (const char * outer : { ".nii", ".nii.gz", ".hdr", ".img", ".img.gz", ".hdr.gz" })
    {
      if (endsWith(base, std::string(inner) + outer) && base.size() > std::strlen(inner) + std::strlen(outer))
      {
        return "has two image endings ('" + std::string(inner) + "' before '" + outer + "'); give it one, e.g. '" +
               withoutEnding(base, std::string(inner) + outer) + outer + "'";
      }
    }
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::WriteMode);
  if (io.IsNull())
  {
    return "has no image format for its ending (e.g. .nii.gz, .nii, .nrrd, .mha)";
  }
  if (const twoFileFormat * format = twoFileFormatOf(fileName))
  {
    const std::string direct = directFileOfPair(fileName, *format);
    if (!direct.empty())
    {
      return "cannot be written: " + pairIntoDeviceFault(direct);
    }
  }
  // A device or a FIFO has no folder fault: it is written into.
  const std::string folderFault = outputFolderFault(fileName);
  return folderFault.empty() ? folderFault : "cannot be written: " + folderFault;
}

namespace
{

// A temporary file that is removed unless it was moved into place.
class removedUnlessKept
{
public:
  explicit removedUnlessKept(std::string name)
    : m_Name(std::move(name))
  {
  }
  ~removedUnlessKept()
  {
    if (!m_Kept)
    {
      std::remove(m_Name.c_str());
    }
  }
  removedUnlessKept(const removedUnlessKept &) = delete;
  removedUnlessKept & operator=(const removedUnlessKept &) = delete;
  const std::string & name() const { return m_Name; }
  void keep() { m_Kept = true; }

private:
  std::string m_Name;
  bool m_Kept = false;
};

// Points the header's data-file line at the final data file's name; false
// when the header does not name the temporary one as expected.
bool
rewriteDataReference(const std::string & header,
                     const std::string & reference,
                     const std::string & from,
                     const std::string & to)
{
  std::string text;
  {
    std::ifstream in(header, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string line = reference + from + "\n";
  const std::size_t at = text.find(line);
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
  {
    return false;
  }
  text.replace(at, line.size(), reference + to + "\n");
  std::ofstream out(header, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

} // namespace

void
writeVolumeCompletely(VolumeWriter * writer, const Volume * volume, const std::string & fileName)
{
  // A fresh image IO, chosen by the factory from the file name, for every
  // file: ITK 5.2's NIfTI IO, when reused, loses the file names of its last
  // write without freeing them, and a run writes all its images with one writer.
  writer->SetImageIO(nullptr);
  writeTypedImageCompletely(fileName,
                            [&](const std::string & name)
                            {
                              writer->SetFileName(name.c_str());
                              writer->SetInput(volume);
                              writer->Update();
                            });
}

void
writeTypedImageCompletely(const std::string & fileName, const std::function<void(const std::string & name)> & write)
{
  quietNiftiLibrary();
  // A two-file format: the writer puts the second file next to the first
  // under the same temporary stem; it is moved into place data first, header
  // last, so that a final header never names missing or half-written voxels.
  const twoFileFormat * format = twoFileFormatOf(fileName);
  if (format != nullptr)
  {
    // Checked before the output image is, too; a posterior map's name only here.
    const std::string direct = directFileOfPair(fileName, *format);
    if (!direct.empty())
    {
      throw itk::ExceptionObject(
        __FILE__, __LINE__, "cannot write image file '" + fileName + "': " + pairIntoDeviceFault(direct), ITK_LOCATION);
    }
  }
  // An exception of the writer removes the temporary files on its way out.
  temporaryFile part(fileName);
  std::vector<std::unique_ptr<removedUnlessKept>> companions;
  std::vector<std::string> finalCompanions;
  if (format != nullptr)
  {
    const std::string tempStem = withoutEnding(part.name(), format->ending);
    const std::string finalStem = withoutEnding(fileName, format->ending);
    for (const char * ending : format->companionEndings)
    {
      companions.push_back(std::make_unique<removedUnlessKept>(tempStem + ending));
      finalCompanions.push_back(finalStem + ending);
    }
  }
  // A compressed NIfTI image: ITK writes the uncompressed file, whose bytes
  // are the ones it would compress, and its blocks are compressed here in
  // parallel; MEND_GZIP=itk keeps ITK's own single stream.
  std::unique_ptr<removedUnlessKept> uncompressed;
  if (format == nullptr && endsWith(fileName, ".nii.gz") && !itkGzipWanted())
  {
    const std::string plainName =
      part.direct() ? withoutEnding(part.name(), ".gz") : temporaryName(withoutEnding(fileName, ".gz"), getpid());
    uncompressed = std::make_unique<removedUnlessKept>(plainName);
  }
  const std::string & writtenName = uncompressed ? uncompressed->name() : part.name();
  try
  {
    writeQuietly(write, writtenName);
  }
  catch (const itk::ExceptionObject & error)
  {
    // The writer's reason, naming the file the user gave rather than its temporary name.
    std::string reason = oneLine(error.GetDescription());
    for (std::size_t at = reason.find(writtenName); at != std::string::npos;
         at = reason.find(writtenName, at + fileName.size()))
    {
      reason.replace(at, writtenName.size(), fileName);
    }
    throw itk::ExceptionObject(
      error.GetFile(), error.GetLine(), "cannot write image file '" + fileName + "': " + reason, error.GetLocation());
  }
  const auto cannotWrite = [&](const std::string & why) {
    return itk::ExceptionObject(__FILE__, __LINE__, "cannot write image file '" + fileName + "'" + why, ITK_LOCATION);
  };
  if (uncompressed)
  {
    requireWrittenFile(uncompressed->name(), fileName);
    if (compressInBlocks(uncompressed->name(), part.name()) != 0)
    {
      throw cannotWrite(incompleteWrite);
    }
    // The uncompressed file goes before the check: a full disk has its room back.
    uncompressed.reset();
  }
  std::size_t written = companions.size();
  for (std::size_t k = 0; k < companions.size(); ++k)
  {
    if (isRegularFile(companions[k]->name()))
    {
      written = k;
      break;
    }
  }
  if (format != nullptr && written == companions.size())
  {
    throw cannotWrite("");
  }
  requireWrittenFile(part.name(), fileName);
  if (part.direct())
  {
    // A device or a FIFO gets the checked file's bytes.
    const int error = part.tryCommit();
    if (error != 0)
    {
      throw cannotWrite(": " + std::string(std::strerror(error)));
    }
    return;
  }
  if (format == nullptr)
  {
    // The commit syncs the data before the rename and the folder after it.
    part.commit();
    return;
  }
  const std::string companionTemp = companions[written]->name();
  const std::string companionFinal = finalCompanions[written];
  if (*format->reference != '\0' &&
      !rewriteDataReference(part.name(), format->reference, baseNameOf(companionTemp), baseNameOf(companionFinal)))
  {
    throw cannotWrite(": its header does not name its data file as expected");
  }
  // The companion is renamed here, not by a commit: its data reach the disk
  // first, and the folder entry of both after the last rename.
  syncFile(companionTemp);
  auto moveCompanion = [&]
  {
    if (std::rename(companionTemp.c_str(), companionFinal.c_str()) != 0)
    {
      throw MendError("cannot write '" + fileName + "': the finished file '" + companionFinal +
                      "' could not be moved into place (" + std::strerror(errno) + ")");
    }
    companions[written]->keep();
  };
  // Two runs writing one output must not leave one's header with the other's
  // data: the two renames are one step under the output's lock.
  {
    const outputLock lock(withoutEnding(fileName, format->ending));
    if (format->givenIsData)
    {
      part.commit();
      moveCompanion();
    }
    else
    {
      moveCompanion();
      part.commit();
    }
  }
  syncFile(folderToOpen(fileName));
}

void
checkOutputImage(const std::string & fileName)
{
  const std::string fault = outputImageFault(fileName);
  if (!fault.empty())
  {
    throw MendError("output image '" + fileName + "' " + fault);
  }
  removeStaleTemporaries(fileName);
  if (endsWith(fileName, ".nii.gz"))
  {
    // The uncompressed file that a compressed image is written from.
    removeStaleTemporaries(withoutEnding(fileName, ".gz"));
  }
  if (const twoFileFormat * format = twoFileFormatOf(fileName))
  {
    for (const char * ending : format->companionEndings)
    {
      removeStaleTemporaries(withoutEnding(fileName, format->ending) + ending);
    }
  }
}

} // namespace mend
