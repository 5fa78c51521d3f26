#pragma once
// Two doubles side by side, for the inner loops that the compiler does not vectorise by
// itself (the grid's interpolation gathers, the transform's radix-4 pass). Each lane does the
// scalar code's operations in the same order, so the results are bit for bit the same; where
// the compiler offers no vector type (TOLVANE_HAS_DOUBLE_PAIR undefined) the scalar code runs.

#include <cstring>

namespace tolvane {

#if defined(__GNUC__) || defined(__clang__)
#define TOLVANE_HAS_DOUBLE_PAIR 1
typedef double DoublePair __attribute__((vector_size(16)));
#endif

// Unaligned loads and stores of a double or a pair.
template <typename V>
inline V loadValues(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
inline void storeValues(double* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace tolvane
