// qcMend's PNG files: the picture encoded by libpng in memory, then written as
// every output is (complete or not at all, or into a device or FIFO). ITK's PNG
// writer wrote into the file itself and, on a full disk, left a truncated file
// to rename into place and a heap its error jump had damaged; the encoding
// here never touches a file, and the file write checks every step.
#include "qc/montage.h"

#include "common/completeFile.h"
#include "common/mendError.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace mend
{

namespace
{

// What libpng's callbacks reach: the bytes so far and the first error's text.
struct pngSink
{
  std::string * bytes = nullptr;
  char error[256] = { 0 };
};

// libpng calls these from its own C frames. An error jumps back to the setjmp
// of encodePng; nothing in these frames needs destroying when it does.
void
pngFail(png_structp png, png_const_charp message)
{
  auto * sink = static_cast<pngSink *>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}

void
pngWarn(png_structp, png_const_charp)
{
  // A warning leaves a valid file; the picture has nothing to say.
}

void
pngAppend(png_structp png, png_bytep data, png_size_t length)
{
  auto * sink = static_cast<pngSink *>(png_get_io_ptr(png));
  bool appended = true;
  try
  {
    sink->bytes->append(reinterpret_cast<const char *>(data), length);
  }
  catch (const std::bad_alloc &)
  {
    appended = false;
  }
  // After the try block, so that no C++ object is alive when libpng jumps.
  if (!appended)
  {
    png_error(png, "out of memory");
  }
}

// The one frame with the setjmp: a libpng error lands here, with no C++ object
// between it and the error that would need destroying (the rows and the
// bytes belong to the caller). The chunks and settings are those of ITK 5.2's
// PNG writer for this picture, so that the files stay byte for byte the same:
// the sCAL chunk of its 1 x 1 spacing, libpng's default filters and compression.
bool
encodePng(png_uint_32 width, png_uint_32 height, png_bytepp rows, pngSink * sink)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, pngFail, pngWarn);
  if (png == nullptr)
  {
    std::snprintf(sink->error, sizeof sink->error, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr)
  {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->error, sizeof sink->error, "libpng could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, pngAppend, nullptr);
  png_set_IHDR(png,
               info,
               width,
               height,
               8,
               PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sCAL_s(png, info, PNG_SCALE_METER, "1", "1");
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

void
writePng(const rgbPicture & picture, const std::string & fileName)
{
  std::vector<std::uint8_t> pixels = picture.rgb;
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
  for (std::size_t y = 0; y < rows.size(); ++y)
  {
    rows[y] = pixels.data() + y * static_cast<std::size_t>(picture.width) * 3;
  }
  std::string bytes;
  pngSink sink;
  sink.bytes = &bytes;
  if (!encodePng(static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), rows.data(), &sink))
  {
    throw MendError("cannot write '" + fileName + "': libpng failed: " + sink.error);
  }
  const textWriteFault fault = tryWriteTextFileCompletely(fileName, bytes);
  switch (fault.failed)
  {
    case textWriteFault::none:
      return;
    case textWriteFault::create:
      if (!fault.direct)
      {
        // In the words of ITK's PNG writer, which wrote these files before.
        throw MendError("cannot write '" + fileName + "': Problem while opening the file.");
      }
      break;
    case textWriteFault::write:
      break;
    case textWriteFault::commit:
      throw MendError("cannot write '" + fileName + "': the finished file could not be moved into place");
  }
  throw MendError("cannot write '" + fileName + "': " + std::strerror(fault.error));
}

} // namespace mend
