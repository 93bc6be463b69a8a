// Image files: the one way every program reads, probes and writes them.
//
// ITK's NIfTI reader does not report a file that ends early (the missing
// voxels read as zeros) nor a damaged gzip stream, and its writer only prints
// a message when the disk is full; so every file is checked here before it is
// read and after it is written. Only 3-D scalar images are taken (a 4-D image
// with a single volume counts as 3-D).
#pragma once

#include "common/volume.h"

#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"

#include <array>
#include <cstdint>
#include <string>

namespace mend
{

using VolumeReader = itk::ImageFileReader<Volume>;
using VolumeWriter = itk::ImageFileWriter<Volume>;

/// What an image file's header says, once the file has been found whole.
struct imageHeader
{
  std::array<unsigned long, 3> size{ { 1, 1, 1 } };
  /// Column a is the physical direction (ITK's LPS space) voxel axis a runs along.
  std::array<std::array<double, 3>, 3> direction{ { { { 1, 0, 0 } }, { { 0, 1, 0 } }, { { 0, 0, 1 } } } };
};

/// What is wrong with the image file `fileName`, as the end of a sentence that
/// starts with the file's name ("does not exist", "is damaged: ..."), or ""
/// when the file is a whole 3-D scalar image that fits in memory as 32-bit
/// floats. `header` receives the size when there is no fault.
std::string
imageFileFault(const std::string & fileName, imageHeader * header = nullptr);

/// Checks the file as `imageFileFault` does without reading its voxels;
/// a fault throws MendError "<what> '<fileName>' <fault>".
imageHeader
probeImageFile(const std::string & fileName, const std::string & what);

/// Reads a volume with a fresh reader after the file check; a fault throws
/// MendError "<what> '<fileName>' <fault>", a failure of ITK's reader
/// MendError "<what> '<fileName>' cannot be read: <ITK's description>".
VolumePointer
readVolume(const std::string & fileName, const std::string & what = "image");

/// Reads the whole of `fileName` with `reader` (reused readers of labelMend):
/// the file check first, whose fault is thrown as an itk::ExceptionObject
/// ("image '<fileName>' <fault>"), as ITK's own reader exceptions are.
///
/// A gzip file is inflated whole by libdeflate where it can be (gzipInflate.h),
/// by zlib otherwise and for every fault. Both reads decompress a file once when they can: a one-file NIfTI-1 image
/// of unscaled floats in this machine's byte order gets its geometry from
/// ITK's reading of the header and its voxels from the check's own pass over
/// the stream (NaN and infinities set to 0, as the NIfTI library sets them),
/// with no second copy in the reader; any other file is checked on a thread
/// of its own while ITK reads it. Either way the result is ITK's image, and
/// the check's fault, when there is one, is the one reported.
void
readVolumeWith(VolumeReader * reader, const std::string & fileName);

/// What is wrong with writing an image to `fileName`, "" when nothing is
/// known to be: no image writer for the name, a missing or unwritable folder,
/// a two-file format of which a file is a device or FIFO. A device or FIFO of
/// a one-file format is written into, so its folder is not looked at.
/// The form is the end of a sentence that starts with the name.
std::string
outputImageFault(const std::string & fileName);

/// Throws MendError "output image '<fileName>' <fault>" when
/// outputImageFault finds one; removes stale temporary files of `fileName`
/// left by runs that are gone.
void
checkOutputImage(const std::string & fileName);

/// Writes `volume` to `fileName` with `writer` so that no reader ever sees half a
/// file: the data go to temporary names in the same folder (both files of a
/// two-file format, the header's data-file line pointed at the final data
/// file), are checked whole (size, gzip stream) and synced, and are renamed
/// when complete (a data file before its header). Every failure removes the
/// temporary files: an ITK exception of the writer comes out as an
/// itk::ExceptionObject "cannot write image file '<fileName>': <its reason>"
/// (the temporary name replaced by `fileName`), as does a writer that failed
/// without throwing or wrote a short or damaged file; a failed rename throws MendError.
/// The two renames of a two-file format are made under the output's lock
/// (outputLock), so that two writers of one output leave one's pair whole.
/// A one-file .nii.gz is written as gzip blocks compressed in parallel
/// (gzipBlocks.h): the writer writes the uncompressed .nii under a second
/// temporary name, which goes once its blocks are written; MEND_GZIP=itk
/// leaves the compression to the writer, as ITK's one zlib stream.
/// A device or FIFO (isDirectOutput) gets the checked file's bytes written
/// into it instead, a failure thrown as an itk::ExceptionObject
/// "cannot write image file '<fileName>': <the system's reason>"; a two-file
/// format into one is refused the same way before anything is written.
void
writeVolumeCompletely(VolumeWriter * writer, const Volume * volume, const std::string & fileName);

/// The same for an image of any voxel type: `write(name)` writes it with an
/// ITK image writer to `name`, a temporary name in the folder of `fileName`
/// with the same ending (a fresh writer, or one whose image IO was let go of,
/// so that the factory picks the format from the name).
void
writeTypedImageCompletely(const std::string & fileName, const std::function<void(const std::string & name)> & write);

} // namespace mend
