/*
 * Steps a 32-bit linear congruential generator held in RandSeed, so equal seeds repeat the same
 * sequence.
 */
#include "Random.h"

#include <ctime>
#include <sys/time.h>

namespace od {

uint32_t RandSeed = 0;

namespace {
std::optional<uint32_t> FixedSeed;
}

int32_t Random(int32_t n) {
  RandSeed = RandSeed * 134775813u + 1u;
  uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(n)) * RandSeed;
  // The high half scales the state into 0..n-1 for positive n: n = 10 with RandSeed 0x80000000
  // gives 5.
  return static_cast<int32_t>(product >> 32);
}

void Randomize() {
  if (FixedSeed) {
    RandSeed = *FixedSeed;
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  RandSeed = static_cast<uint32_t>(
      ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + tv.tv_usec / 1000);
}

void SetFixedRandomSeed(std::optional<uint32_t> seed) {
  FixedSeed = seed;
}

} // namespace od
