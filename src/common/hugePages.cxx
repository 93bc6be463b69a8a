// Arrays on huge pages.
#include "common/hugePages.h"

#include <new>

#include <sys/mman.h>

namespace mend
{

namespace
{

constexpr std::size_t hugePage = std::size_t(2) << 20;

} // namespace

hugePageArray::hugePageArray(std::size_t count)
  : m_Count(count)
{
  // Whole huge pages, from a mapping of its own: nothing else shares them,
  // and they go back to the system when the array goes.
  m_Bytes = (count * sizeof(double) + hugePage - 1) / hugePage * hugePage;
  if (m_Bytes == 0)
  {
    return;
  }
  // A mapping with room to align its start to a huge page; the ends beyond
  // the aligned part are unmapped again.
  const std::size_t mapped = m_Bytes + hugePage;
  void * start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED)
  {
    throw std::bad_alloc();
  }
  const std::size_t address = reinterpret_cast<std::size_t>(start);
  const std::size_t aligned = (address + hugePage - 1) / hugePage * hugePage;
  if (aligned > address)
  {
    munmap(start, aligned - address);
  }
  const std::size_t tail = address + mapped - (aligned + m_Bytes);
  if (tail > 0)
  {
    munmap(reinterpret_cast<void *>(aligned + m_Bytes), tail);
  }
  m_Values = reinterpret_cast<double *>(aligned);
  // Only advice: without huge pages the array works the same, more slowly.
  (void)madvise(m_Values, m_Bytes, MADV_HUGEPAGE);
}

hugePageArray::~hugePageArray()
{
  if (m_Values != nullptr)
  {
    munmap(m_Values, m_Bytes);
  }
}

} // namespace mend
