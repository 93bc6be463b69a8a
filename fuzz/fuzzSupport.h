// What the fuzz targets share: a private scratch folder for the readers that
// take a file name, and the one way a target reports a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace mendFuzz
{

/// A folder of this process, made on first use under $TMPDIR (or /tmp) and
/// removed when the process ends normally (a crash leaves it for a look).
inline const std::string &
scratchFolder()
{
  struct folder
  {
    std::string path;
    folder()
    {
      const char * base = std::getenv("TMPDIR");
      path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mendFuzz-XXXXXX";
      if (mkdtemp(&path[0]) == nullptr)
      {
        std::perror("mkdtemp");
        std::abort();
      }
    }
    ~folder()
    {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const folder scratch;
  return scratch.path;
}

/// Writes `size` bytes to `name` in the scratch folder (replacing what was
/// there) and returns the file's path.
inline std::string
writeScratchFile(const std::string & name, const std::uint8_t * data, std::size_t size)
{
  const std::string path = scratchFolder() + "/" + name;
  std::FILE * file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
  {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

/// A promise of the code under test does not hold: print it and abort, which
/// libFuzzer reports as a crash with the input that caused it.
[[noreturn]] inline void
broken(const std::string & what)
{
  std::fprintf(stderr, "broken promise: %s\n", what.c_str());
  std::abort();
}

} // namespace mendFuzz
