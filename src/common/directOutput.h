// Outputs that are written into rather than replaced: devices, FIFOs and the
// open files of a process (/dev/stdout). A rename over one of them would put a
// regular file in its place (as root, over /dev/null itself) and hand the
// reader nothing; and what a device or a pipe has taken cannot be taken back,
// so there is no complete-or-nothing to keep for them.
#pragma once

#include <cstddef>
#include <string>

namespace mend
{

/// Whether `fileName` is an output to write into rather than to replace by a
/// rename: a device, a FIFO or a socket (a link to one included), or an open
/// file of a process reached through /proc (/dev/stdout, /dev/fd/3,
/// /proc/self/fd/1), whatever that file is. A new name, a regular file, a
/// folder, and a link to a regular file or to nothing are not: those are
/// replaced by a rename (a link itself, not the file it points to).
bool
isDirectOutput(const std::string & fileName);

/// Writes `size` bytes into the existing output `fileName`, every write
/// checked and the data synced where the output keeps any; a regular file
/// (an open file of a process) gets them at its end, as from the process's
/// own descriptor. 0 when done, otherwise the errno of the failed step. A FIFO
/// waits for its reader; one whose reader has gone fails with EPIPE instead
/// of ending the process by SIGPIPE.
int
writeIntoOutput(const std::string & fileName, const char * data, std::size_t size);

/// The same with the bytes of the file `source`.
int
copyIntoOutput(const std::string & source, const std::string & fileName);

/// Writes all `size` bytes to `fd`, a write cut short by a signal resumed;
/// 0 when done, otherwise the errno of the failed write (ENOSPC for one that
/// took nothing and gave no reason).
int
writeAll(int fd, const char * data, std::size_t size);

/// Syncs `fd` (where its file keeps data) and closes it; the first of
/// `error`, the sync's and the close's errno, or 0.
int
finishWrite(int fd, int error);

} // namespace mend
