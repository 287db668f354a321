#include "Random.h"

#include <chrono>
#include <ctime>

namespace od {

uint32_t RandSeed = 0;

namespace {
std::optional<uint32_t> FixedSeed;
}

int32_t Random(int32_t n) {
  RandSeed = RandSeed * 134775813u + 1u;
  uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(n)) * RandSeed;
  return static_cast<int32_t>(product >> 32);
}

void Randomize() {
  if (FixedSeed) {
    RandSeed = *FixedSeed;
    return;
  }
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The local time of day. std::localtime's result is shared by the process; nothing else in
  // the program converts times, and the generator is used by one thread at a time.
  const std::tm* local = std::localtime(&secs);
  const int seconds = local ? (local->tm_hour * 60 + local->tm_min) * 60 + local->tm_sec
                            : static_cast<int>(secs % 86400);
  RandSeed = static_cast<uint32_t>(seconds * 1000 + (millis < 0 ? millis + 1000 : millis));
}

void SetFixedRandomSeed(std::optional<uint32_t> seed) {
  FixedSeed = seed;
}

} // namespace od
