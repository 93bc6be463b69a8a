// The whole check of an image file before it is read, and the small helpers
// the reading and writing of image files share. Included by the image-file
// sources of common/ only; the rest of the tree includes imageFiles.h.
#pragma once

#include "common/imageFiles.h"

#include <string>

namespace mend
{

struct streamCheck;

/// Turns the NIfTI library's own messages off (to standard error, naming
/// temporary files): every fault they report is reported on one line instead.
void
quietNiftiLibrary();

bool
endsWith(const std::string & text, const std::string & ending);

/// `text` without its last `ending.size()` characters.
std::string
withoutEnding(const std::string & text, const std::string & ending);

/// "does not exist", "cannot be opened: Permission denied", "is not a file",
/// or "" when the file can be opened for reading.
std::string
openFault(const std::string & fileName);

/// The whole check; `memoryCheck` false for files just written. With
/// `deferred`, the whole-stream check is left to the caller (streamFault),
/// whose fault then comes before any other this returns.
std::string
fileFault(const std::string & fileName, imageHeader * header, bool memoryCheck, streamCheck * deferred = nullptr);

} // namespace mend
