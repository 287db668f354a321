// Routines written in several variants, from plain code to the widest vector instructions: the
// variants the processor can run, chosen when the program starts.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace od {

// Whether the processor runs AVX2 instructions.
inline bool ProcessorHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Up to Most variants of one routine, the plainest first.
template <class TRoutine, int Most> class TProcessorVariants {
public:
  // Each variant with whether the processor runs it, the plainest first.
  TProcessorVariants(std::initializer_list<std::pair<TRoutine, bool>> variants) {
    for (const auto& [variant, runs] : variants)
      if (runs && FCount < Most) FVariants[FCount++] = variant;
  }
  int Count() const { return FCount; }
  // Variant index, held to the variants there are; the widest is Count() - 1.
  TRoutine Variant(int index) const { return FVariants[std::clamp(index, 0, FCount - 1)]; }
  TRoutine Widest() const { return FVariants[FCount - 1]; }

private:
  TRoutine FVariants[Most] = {};
  int FCount = 0;
};

} // namespace od
