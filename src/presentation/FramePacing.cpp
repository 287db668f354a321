#include "FramePacing.h"

#include <algorithm>
#include <chrono>

namespace od {

uint64_t SteadyNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void TScreenFrames::Restart(const TStepClock& clock, uint64_t nowNs) {
  FSteps = clock.StepsDue(nowNs) - 1;
  FNextNs = 0;
}

uint64_t TScreenFrames::StepsNow(const TStepClock& clock, uint64_t nowNs, const TPaceOfScreen& pace,
                                 uint64_t& wakeNs) {
  if (!pace.Paced) {
    ++FSteps;
    wakeNs = 0;
    return 1;
  }
  const uint64_t due = clock.StepsDue(nowNs);
  if (due <= FSteps) {
    // Above 60 Hz: no frame without a new step.
    wakeNs = clock.DueNs(FSteps + 1);
    return 0;
  }
  if (pace.ByDisplay) {
    if (!pace.DisplayWants) {
      wakeNs = UINT64_MAX;
      return 0;
    }
  } else {
    if (nowNs < FNextNs) {
      wakeNs = FNextNs;
      return 0;
    }
    // The next frame one period after this one's slot (after the first frame, a period after
    // it), or, after a frame that came late, a little less than a period from now (a late
    // wake-up must not cost the next frame).
    const uint64_t period =
        1000000000 /
        static_cast<uint64_t>(std::max(pace.RefreshRate > 0 ? pace.RefreshRate : 60, 1));
    FNextNs =
        FNextNs == 0 ? nowNs + period : std::max(FNextNs + period, nowNs + period - period / 4);
  }
  // Below 60 Hz a frame takes the steps it covers.
  const uint64_t steps = std::min(due - FSteps, MostSteps);
  FSteps = due;
  wakeNs = std::max(clock.DueNs(FSteps + 1), pace.ByDisplay ? 0 : FNextNs);
  return steps;
}

} // namespace od
