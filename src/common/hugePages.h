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

  double * data() { return values_; }
  const double * data() const { return values_; }
  double & operator[](std::size_t i) { return values_[i]; }
  double operator[](std::size_t i) const { return values_[i]; }
  std::size_t size() const { return count_; }

private:
  double * values_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

} // namespace mend
