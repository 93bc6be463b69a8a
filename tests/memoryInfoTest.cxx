// How much memory the process may use: the limit files of its control group,
// the figures of this machine and process, and the shortfall that names both
// what is needed and what is available.
#include "common/memoryInfo.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace mendTest;

TEST(MemoryLimit, LimitFilesOfTheProcessOwnGroupUpToTheRoot)
{
  const std::string v1Mounts = "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
                               "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  const std::string v2Mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  struct limitCase
  {
    const char * what;
    std::string cgroup;
    std::string mounts;
    std::vector<std::string> expected;
  };
  const std::vector<limitCase> cases = {
    { "v1, a group two deep",
      "5:cpu:/\n4:memory:/jobs/b07\n0::/\n",
      v1Mounts,
      { "/sys/fs/cgroup/memory/jobs/b07/memory.limit_in_bytes",
        "/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes",
        "/sys/fs/cgroup/memory/memory.limit_in_bytes" } },
    { "v1, memory shares a line with other controllers",
      "4:cpuacct,memory:/a\n",
      "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpuacct,memory\n",
      { "/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.limit_in_bytes" } },
    { "v2, with an optional field before the dash",
      "0::/user.slice/session-3.scope\n",
      v2Mounts,
      { "/sys/fs/cgroup/user.slice/session-3.scope/memory.max",
        "/sys/fs/cgroup/user.slice/memory.max",
        "/sys/fs/cgroup/memory.max" } },
    { "v2 in a container: the mount shows the group's own part of the tree",
      "0::/docker/abc\n",
      "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
      { "/sys/fs/cgroup/memory.max" } },
    { "v2 at the root", "0::/\n", v2Mounts, { "/sys/fs/cgroup/memory.max" } },
    { "a mount point with an escaped space",
      "0::/g\n",
      "30 23 0:26 / /mnt/cg\\040two rw - cgroup2 cgroup2 rw\n",
      { "/mnt/cg two/g/memory.max", "/mnt/cg two/memory.max" } },
    { "hybrid: memory under v1 wins over the unified tree",
      "4:memory:/m\n0::/u\n",
      v2Mounts + v1Mounts,
      { "/sys/fs/cgroup/memory/m/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.limit_in_bytes" } },
    { "no memory hierarchy mounted",
      "4:memory:/m\n",
      "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
      {} },
    { "empty texts", "", "", {} },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::memoryLimitFiles(c.cgroup, c.mounts), c.expected) << c.what;
  }
}

TEST(MemoryLimit, LowestLimitSkipsMaxMissingAndGarbage)
{
  tempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
    { "max", "max\n" },   { "big", "9223372036854771712\n" },       { "small", "2000000000\n" },
    { "junk", "12ab\n" }, { "huge", "999999999999999999999999\n" }, { "empty", "" },
  };
  for (const auto & file : files)
  {
    std::ofstream(dir.file(file.first)) << file.second;
  }
  EXPECT_EQ(mend::lowestLimit({ dir.file("max"), dir.file("big"), dir.file("small"), dir.file("missing") }),
            2000000000u);
  EXPECT_EQ(mend::lowestLimit({ dir.file("max"), dir.file("junk"), dir.file("huge"), dir.file("empty") }), 0u);
  EXPECT_EQ(mend::lowestLimit({ dir.file("big") }), 9223372036854771712u);
  EXPECT_EQ(mend::lowestLimit({}), 0u);
  // This process: whatever its group, the figures exist and agree. The
  // available memory is the whole system's (MemAvailable), inside a container
  // too, so only the physical memory bounds it, not the group's limit; what
  // the process may use is that lowered to what the groups have left, so
  // never above the machine's memory as lowered by the limit. (Available and
  // usable read MemAvailable one after the other, and it moves in between.)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  ASSERT_GT(pages, 0);
  ASSERT_GT(pageSize, 0);
  const std::uint64_t physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  const std::uint64_t machine = mend::machineMemoryBytes();
  const std::uint64_t limit = mend::controlGroupLimitBytes();
  EXPECT_GT(machine, 0u);
  EXPECT_EQ(machine, limit > 0 ? std::min(physical, limit) : physical) << "limit " << limit;
  EXPECT_LE(mend::availableMemoryBytes(), physical);
  EXPECT_LE(mend::usableMemoryBytes(), machine);
  EXPECT_GT(mend::residentBytes(), 0u);
  EXPECT_GE(mend::peakResidentBytes(), mend::residentBytes());
}

TEST(MemoryCheck, ShortfallNamesBothFigures)
{
  const struct
  {
    std::uint64_t need;
    std::uint64_t usable;
    const char * text;
  } cases[] = {
    { 100, 0, "" }, // unknown memory: no limit
    { 100, 100, "" },
    { 2500000, 1000000, "needs about 2.5 MB of memory (the test) but only 1.0 MB are available" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::memoryShortfall(c.need, "the test", c.usable), c.text) << c.need << " " << c.usable;
  }
  // This machine's figures are known, and the usable part is within them.
  // MemAvailable moves between two readings, so the usable part is held
  // against the machine's memory, which does not move.
  const std::uint64_t usable = mend::usableMemoryBytes();
  EXPECT_GT(usable, 0u);
  EXPECT_LE(usable, mend::machineMemoryBytes());
  if (mend::controlGroupLimitBytes() > 0)
  {
    EXPECT_LE(mend::machineMemoryBytes(), mend::controlGroupLimitBytes());
  }
}
