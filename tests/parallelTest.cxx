// The parallel loops over ITK's thread pool: coverage, order, failures, and
// the ITK globals they make before their workers start.
#include "common/parallel.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include "itkSingleton.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mendTest;

// Several workers even on a one-core machine, where the default of one thread
// would only ever run the inline path.
constexpr unsigned parallelTestThreads = 4;

TEST(ParallelChunks, CoversRangeOnceAndRethrowsLowestFailure)
{
  const threadCountGuard restore;
  mend::setParallelThreadCount(parallelTestThreads);
  ASSERT_EQ(mend::parallelThreadCount(), parallelTestThreads);
  for (std::size_t count : { 0u, 1u, 7u, 1000u })
  {
    std::vector<std::atomic<int>> hits(count);
    mend::parallelChunks(count,
                         [&](std::size_t first, std::size_t last)
                         {
                           for (std::size_t i = first; i < last; ++i)
                           {
                             ++hits[i];
                           }
                         });
    for (std::size_t i = 0; i < count; ++i)
    {
      EXPECT_EQ(hits[i], 1) << i;
    }
  }
  try
  {
    mend::parallelChunks(
      100, [](std::size_t first, std::size_t) { throw std::runtime_error("chunk " + std::to_string(first)); });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error & error)
  {
    EXPECT_STREQ(error.what(), "chunk 0");
  }
}

// Items taken in order by at most `workers` threads at once, each thread one
// worker slot; after a failure, the lowest failing item is the one rethrown
// and every item before it has run.
TEST(ParallelInOrder, EachItemOnceInOrderPerWorkerAndLowestFailureRethrown)
{
  const threadCountGuard restore;
  mend::setParallelThreadCount(parallelTestThreads);
  for (const std::size_t workers : { 0u, 1u, 3u, 9u })
  {
    const std::size_t count = 200;
    std::vector<std::atomic<int>> hits(count);
    std::vector<std::vector<std::size_t>> taken(std::max<std::size_t>(workers, 1));
    std::atomic<int> running{ 0 };
    std::atomic<int> mostAtOnce{ 0 };
    std::mutex lock;
    mend::parallelInOrder(count,
                          workers,
                          [&](std::size_t item, std::size_t worker)
                          {
                            const int now = ++running;
                            int seen = mostAtOnce.load();
                            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now))
                            {
                            }
                            ++hits[item];
                            {
                              const std::lock_guard<std::mutex> guard(lock);
                              ASSERT_LT(worker, taken.size()) << workers << " workers";
                              taken[worker].push_back(item);
                            }
                            --running;
                          });
    for (std::size_t i = 0; i < count; ++i)
    {
      EXPECT_EQ(hits[i], 1) << workers << " workers, item " << i;
    }
    EXPECT_LE(mostAtOnce.load(), static_cast<int>(std::max<std::size_t>(workers, 1))) << workers << " workers";
    for (const auto & items : taken)
    {
      EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << workers << " workers";
    }
  }

  std::vector<std::atomic<int>> ran(100);
  try
  {
    mend::parallelInOrder(100,
                          3,
                          [&](std::size_t item, std::size_t)
                          {
                            ++ran[item];
                            if (item == 40 || item == 60)
                            {
                              throw std::runtime_error("item " + std::to_string(item));
                            }
                          });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error & error)
  {
    EXPECT_STREQ(error.what(), "item 40");
  }
  for (std::size_t i = 0; i < 40; ++i)
  {
    EXPECT_EQ(ran[i], 1) << i;
  }
  std::size_t counted = 0;
  mend::parallelInOrder(0, 3, [&](std::size_t, std::size_t) { ++counted; });
  EXPECT_EQ(counted, 0u);
}

// Whether the loop makes ITK's globals before its workers start shows only
// where nothing has touched ITK yet, so the loop runs in a fresh process of
// this program (a death test run as "threadsafe" starts one that runs this
// case alone), whatever ran before it here.
TEST(ParallelChunks, MakesItkGlobalsBeforeWorkersStart)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      mend::setParallelThreadCount(parallelTestThreads);
      std::vector<std::string> missing;
      std::mutex lock;
      mend::parallelChunks(
        8,
        [&](std::size_t, std::size_t)
        {
          for (const char * name : { "GlobalReleaseDataFlag", "GlobalWarningDisplay", "DefaultDoublePrecision" })
          {
            if (itk::SingletonIndex::GetInstance()->GetGlobalInstance<void>(name) == nullptr)
            {
              const std::lock_guard<std::mutex> guard(lock);
              missing.emplace_back(name);
            }
          }
        });
      for (const std::string & name : missing)
      {
        std::fprintf(stderr, "missing %s\n", name.c_str());
      }
      std::exit(missing.empty() ? 0 : 1);
    },
    testing::ExitedWithCode(0),
    "");
}
