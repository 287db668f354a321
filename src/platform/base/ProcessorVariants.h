// Routines written in several forms, from plain code to the widest vector instructions: the
// forms the processor can run, chosen when the program starts.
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

// Up to Most forms of one routine, the plainest first.
template <class TRoutine, int Most> class TProcessorVariants {
public:
  // Each form with whether the processor runs it, the plainest first.
  TProcessorVariants(std::initializer_list<std::pair<TRoutine, bool>> forms) {
    for (const auto& [form, runs] : forms)
      if (runs && FCount < Most) FForms[FCount++] = form;
  }
  int Count() const { return FCount; }
  // Form index, held to the forms there are; the widest is Count() - 1.
  TRoutine Form(int index) const { return FForms[std::clamp(index, 0, FCount - 1)]; }
  TRoutine Widest() const { return FForms[FCount - 1]; }

private:
  TRoutine FForms[Most] = {};
  int FCount = 0;
};

} // namespace od
