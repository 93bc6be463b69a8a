// Feature images read ahead, while the run reads and checks its host.
#pragma once

#include "common/volume.h"

#include "itkOutputWindow.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mend
{

/// The feature images every label shares, each read on a thread of its own
/// (a compressed one inflated there) while the run reads its host and checks
/// it. A label's read then takes the image read ahead instead of reading the
/// file, and what the read did is seen there as if it were made there: its
/// image-library messages come out then, and its failure is thrown then, so
/// that a host that fails first is still the one reported, and every line
/// keeps its place. Nothing is read ahead by a run of one thread, nor an
/// image whose read would take more than a quarter of the memory the process
/// may use.
class featureReadAhead
{
public:
  featureReadAhead() = default;
  /// Waits for the reads still under way; what they read goes.
  ~featureReadAhead();
  featureReadAhead(const featureReadAhead &) = delete;
  featureReadAhead & operator=(const featureReadAhead &) = delete;

  /// Starts reading the files `fileNames` (each once).
  void start(const std::vector<std::string> & fileNames);

  /// Waits for every read; the bytes the images read ahead hold (their
  /// voxels as floats), which the run's memory forecast finds held already.
  std::uint64_t waitForAll();

  /// Waits for every read and lets go of what none took.
  void drop();

  /// Whether `fileName` was read ahead and not taken yet.
  bool has(const std::string & fileName) const;

  /// The image read ahead from `fileName`, once: its read's image-library
  /// messages are shown now, and its failure, when it failed, is thrown now.
  VolumePointer take(const std::string & fileName);

private:
  struct reading
  {
    std::string fileName;
    std::thread thread;
    VolumePointer volume;
    std::exception_ptr failure;
    /// The image library's messages, each with the window's call that showed it.
    std::vector<std::pair<void (itk::OutputWindow::*)(const char *), std::string>> messages;
    bool taken = false;
  };
  void release();

  std::vector<std::unique_ptr<reading>> m_Readings;
  bool m_Waited = true;
  /// The image library's message window while the reads hold theirs.
  itk::OutputWindow::Pointer m_Window;
};

} // namespace mend
