// Arrays read at random places by many threads at once: on 2 MiB pages where
// the system offers them, so that the reads do not wait on address
// translation.
#pragma once

#include <cstddef>

namespace mend
{

/// An array of `count` doubles, zero-filled, 2 MiB aligned and advised to the
/// system for huge pages (it may still give small ones: the contents are the
/// same either way). Not copyable.
class hugePageArray
{
public:
  explicit hugePageArray(std::size_t count);
  ~hugePageArray();
  hugePageArray(const hugePageArray &) = delete;
  hugePageArray & operator=(const hugePageArray &) = delete;

  double * data() { return m_Values; }
  const double * data() const { return m_Values; }
  double & operator[](std::size_t i) { return m_Values[i]; }
  double operator[](std::size_t i) const { return m_Values[i]; }
  std::size_t size() const { return m_Count; }

private:
  double * m_Values = nullptr;
  std::size_t m_Count = 0;
  std::size_t m_Bytes = 0;
};

} // namespace mend
