// Rounding and trigonometry as the effects use them.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace od {

// Nearest integer, exact halves to the even neighbour (0.5 -> 0, 1.5 -> 2, 2.5 -> 2). Inline:
// the frames round thousands of wave values each. On x86-64 it is the processor's conversion
// in its default rounding (to nearest, halves to even; the program never changes it).
inline int64_t Round(double value) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_si64(_mm_set_sd(value));
#else
  const double lower = std::floor(value);
  const double diff = value - lower;
  const int64_t l = static_cast<int64_t>(lower);
  if (diff > 0.5) return l + 1;
  if (diff < 0.5) return l;
  return l % 2 == 0 ? l : l + 1;
#endif
}

// cos(a * pi / 180), evaluated in that order.
double CosDeg(double degrees);

} // namespace od
