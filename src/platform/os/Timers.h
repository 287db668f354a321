// Periodic ticks on the user-interface thread: the display system's timers, or a test's own.
#pragma once

#include <cstdint>
#include <functional>

namespace od {

class TTimerService {
public:
  virtual ~TTimerService() = default;
  // Starts a timer that runs tick on the user-interface thread every intervalMs until
  // stopped; returns its handle (never 0).
  virtual uintptr_t Start(uint32_t intervalMs, std::function<void()> tick) = 0;
  virtual void Stop(uintptr_t handle) = 0;
};

// The system's timers: process-wide; Start and Stop from the user-interface thread, ticks
// delivered there through the application's event loop.
TTimerService& SystemTimers();

// A timer interval as the platform delivers it: never shorter than 1/64 s, the tick at which
// the dialog's original platform fires its window timers. In eighths of a millisecond.
uint32_t TimerPeriodEighths(uint32_t intervalMs);

} // namespace od
