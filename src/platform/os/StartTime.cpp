#include "StartTime.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace od {

namespace {

// The monotonic time since boot, in nanoseconds.
int64_t BootTimeNs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// When the process started, in nanoseconds since boot: field 22 of /proc/self/stat, in clock
// ticks. The command name (field 2) may hold spaces and parentheses, so fields are counted
// from its last ')'. -1 when it cannot be read.
int64_t ProcessStartNs() {
  FILE* file = std::fopen("/proc/self/stat", "re");
  if (!file) return -1;
  char buffer[1024];
  const std::size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  buffer[length] = '\0';
  const char* field = std::strrchr(buffer, ')');
  if (!field) return -1;
  unsigned long long start = 0;
  // After ')': state (3), then fields 4..21, then starttime (22).
  if (std::sscanf(
          field + 1,
          " %*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
          &start) != 1)
    return -1;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  return static_cast<int64_t>(start) * (1000000000 / ticks);
}

// Taken while the program's static data is set up, before main: the start where the
// kernel's record cannot be read.
const int64_t StaticStartNs = BootTimeNs();

} // namespace

int64_t MillisecondsSinceStart() {
  static const int64_t start = [] {
    const int64_t kernel = ProcessStartNs();
    return kernel >= 0 && kernel <= StaticStartNs ? kernel : StaticStartNs;
  }();
  return (BootTimeNs() - start) / 1000000;
}

} // namespace od
