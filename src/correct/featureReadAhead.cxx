// Feature images read on threads of their own, their outcome shown where the
// label's read would have shown it.
#include "correct/featureReadAhead.h"

#include "common/imageChecks.h"
#include "common/imageFiles.h"
#include "common/memoryInfo.h"
#include "common/parallel.h"
#include "common/streamCheck.h"

#include "itkOutputWindow.h"

#include <algorithm>
#include <sys/stat.h>

namespace mend
{

namespace
{

// Where a reading thread keeps the image library's messages; null on every
// other thread, whose messages go out at once.
using windowCall = void (itk::OutputWindow::*)(const char *);
thread_local std::vector<std::pair<windowCall, std::string>> * heldMessages = nullptr;

// The image library's message window while images are read ahead: the
// messages of a reading thread are kept for its image's turn, all others
// passed on as they come.
class heldMessageWindow : public itk::OutputWindow
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(heldMessageWindow);
  using Self = heldMessageWindow;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);

  itk::OutputWindow::Pointer next;

  void DisplayText(const char * text) override { routed(text, &itk::OutputWindow::DisplayText); }
  void DisplayErrorText(const char * text) override { routed(text, &itk::OutputWindow::DisplayErrorText); }
  void DisplayWarningText(const char * text) override { routed(text, &itk::OutputWindow::DisplayWarningText); }
  void DisplayGenericOutputText(const char * text) override
  {
    routed(text, &itk::OutputWindow::DisplayGenericOutputText);
  }
  void DisplayDebugText(const char * text) override { routed(text, &itk::OutputWindow::DisplayDebugText); }

protected:
  heldMessageWindow() = default;
  ~heldMessageWindow() override = default;

private:
  void routed(const char * text, windowCall show)
  {
    if (heldMessages != nullptr)
    {
      heldMessages->emplace_back(show, text);
      return;
    }
    (next.GetPointer()->*show)(text);
  }
};

// The bytes an image's voxels take as floats, from its header alone; 0 when
// the header cannot tell (the label's read then reports why) and for what is
// not a regular file.
std::uint64_t
imageBytes(const std::string & fileName)
{
  // A device or a FIFO is read in its turn only: its bytes may not come again.
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
  {
    return 0;
  }
  imageHeader header;
  streamCheck deferred;
  if (!fileFault(fileName, &header, false, &deferred).empty())
  {
    return 0;
  }
  return 4 * static_cast<std::uint64_t>(header.size[0]) * header.size[1] * header.size[2];
}

} // namespace

featureReadAhead::~featureReadAhead()
{
  waitForAll();
}

void
featureReadAhead::start(const std::vector<std::string> & fileNames)
{
  // A run held to one thread keeps to one: its images wait for their labels.
  if (parallelThreadCount() <= 1)
  {
    return;
  }
  std::vector<std::string> chosen;
  std::uint64_t bytes = 0;
  for (const std::string & fileName : fileNames)
  {
    if (std::find(chosen.begin(), chosen.end(), fileName) != chosen.end() || has(fileName))
    {
      continue;
    }
    const std::uint64_t image = imageBytes(fileName);
    if (image == 0)
    {
      continue;
    }
    chosen.push_back(fileName);
    bytes += image;
  }
  // Where memory is short the images wait for the forecast, as the run
  // checks its memory before it reads them.
  if (chosen.empty() || bytes > usableMemoryBytes() / 4)
  {
    return;
  }
  // The image library's globals are made here, before two threads could
  // make them at once (the first parallel loop makes them).
  parallelChunks(1, [](std::size_t, std::size_t) {});
  if (m_Window.IsNull())
  {
    auto window = heldMessageWindow::New();
    window->next = itk::OutputWindow::GetInstance();
    m_Window = window->next;
    itk::OutputWindow::SetInstance(window);
  }
  m_Waited = false;
  for (const std::string & fileName : chosen)
  {
    auto entry = std::make_unique<reading>();
    entry->fileName = fileName;
    reading * read = entry.get();
    read->thread = std::thread(
      [read]
      {
        heldMessages = &read->messages;
        try
        {
          auto reader = VolumeReader::New();
          readVolumeWith(reader, read->fileName);
          read->volume = reader->GetOutput();
          read->volume->DisconnectPipeline();
        }
        catch (...)
        {
          read->failure = std::current_exception();
          read->volume = nullptr;
        }
        heldMessages = nullptr;
      });
    m_Readings.push_back(std::move(entry));
  }
}

std::uint64_t
featureReadAhead::waitForAll()
{
  if (!m_Waited)
  {
    for (const auto & read : m_Readings)
    {
      if (read->thread.joinable())
      {
        read->thread.join();
      }
    }
    release();
    m_Waited = true;
  }
  std::uint64_t bytes = 0;
  for (const auto & read : m_Readings)
  {
    if (!read->taken && read->volume.IsNotNull())
    {
      bytes += 4 * static_cast<std::uint64_t>(read->volume->GetBufferedRegion().GetNumberOfPixels());
    }
  }
  return bytes;
}

void
featureReadAhead::drop()
{
  waitForAll();
  m_Readings.clear();
}

void
featureReadAhead::release()
{
  // Every read is over: the messages go straight to the window again.
  if (m_Window.IsNotNull())
  {
    itk::OutputWindow::SetInstance(m_Window);
    m_Window = nullptr;
  }
}

bool
featureReadAhead::has(const std::string & fileName) const
{
  return std::any_of(m_Readings.begin(),
                     m_Readings.end(),
                     [&](const std::unique_ptr<reading> & read) { return !read->taken && read->fileName == fileName; });
}

VolumePointer
featureReadAhead::take(const std::string & fileName)
{
  waitForAll();
  for (const auto & read : m_Readings)
  {
    if (read->taken || read->fileName != fileName)
    {
      continue;
    }
    read->taken = true;
    itk::OutputWindow * window = itk::OutputWindow::GetInstance();
    for (const auto & message : read->messages)
    {
      (window->*message.first)(message.second.c_str());
    }
    read->messages.clear();
    VolumePointer volume = std::move(read->volume);
    if (read->failure)
    {
      std::rethrow_exception(read->failure);
    }
    return volume;
  }
  return nullptr;
}

} // namespace mend
