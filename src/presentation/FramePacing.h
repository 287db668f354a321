// The run's clock and each screen's frames: the animation advances 60 steps a second by the
// steady clock whatever the displays' refresh, and each screen draws a frame when it has a new
// step and its display can take one.
#pragma once

#include <cstdint>

namespace od {

// Times are nanoseconds of the steady (monotonic) clock.
uint64_t SteadyNanoseconds();

// 60 steps a second from Start on: the first step is due at Start, the next 1/60 s later.
class TStepClock {
public:
  static constexpr uint64_t StepsPerSecond = 60;
  void Start(uint64_t nowNs) { FStartNs = nowNs; }
  // The steps due by nowNs (1 at Start).
  uint64_t StepsDue(uint64_t nowNs) const {
    return nowNs <= FStartNs ? 1 : 1 + (nowNs - FStartNs) * StepsPerSecond / 1000000000;
  }
  // When step n (from 1) is due.
  uint64_t DueNs(uint64_t step) const {
    return FStartNs + ((step - 1) * 1000000000 + StepsPerSecond - 1) / StepsPerSecond;
  }

private:
  uint64_t FStartNs = 0;
};

// What paces one screen's frames.
struct TPaceOfScreen {
  bool Paced = true;        // false: frames back to back, one step each (for measuring)
  bool ByDisplay = false;   // the display says when it can take a frame (Wayland's callbacks)
  bool DisplayWants = true; // and it can now
  int RefreshRate = 60;     // else frames at most at this rate (0: 60)
};

// When one screen draws, and how many steps each of its frames takes.
class TScreenFrames {
public:
  // The most steps one frame takes; the steps due beyond them after a stall (a process
  // stopped and continued, a machine that cannot keep up) are dropped, so the animation
  // goes on from where it was rather than running hundreds of steps at once.
  static constexpr uint64_t MostSteps = 8;
  // The screen's animation starts at nowNs (its scene is new): its first frame takes one step.
  void Restart(const TStepClock& clock, uint64_t nowNs);
  // The steps a frame drawn now takes (its last is the one it shows), 0 for no frame now;
  // then wakeNs is when to ask again (UINT64_MAX: when the display says it wants a frame).
  // A frame it answers for is taken to be drawn; wakeNs is then the earliest the next can be.
  uint64_t StepsNow(const TStepClock& clock, uint64_t nowNs, const TPaceOfScreen& pace,
                    uint64_t& wakeNs);
  // The steps its frames have taken and dropped: the clock's steps so far.
  uint64_t Steps() const { return FSteps; }

private:
  uint64_t FSteps = 0;
  uint64_t FNextNs = 0; // paced by the clock at the display's rate: no frame before this
};

} // namespace od
