/*
 * Turns elapsed milliseconds into a page opacity and a place in the script. Build fills the
 * entries through Append, and Start sets the entry and both clock marks. On each frame, Move sets
 * the level from the current entry's phase, then Advance goes on by at most one entry once its
 * seconds are over. NextPage looks ahead without changing anything.
 */
#include "PageTimeline.h"

#include "Maths.h"

#include <algorithm>

namespace od {

namespace {

// Round(a * 100 / (b)) with the products in 32 bits and the quotient in floating point.
int32_t Percent(int32_t phase, int32_t duration) {
  // Multiplying as unsigned lets a product past 32 bits wrap without signed overflow. For example,
  // 750 ms of a 3000 ms fade gives 75000 / 3000 = 25.
  const int32_t numerator = static_cast<int32_t>(static_cast<uint32_t>(phase) * 100u);
  if (duration == 0) return 100;
  return static_cast<int32_t>(Round(static_cast<double>(numerator) / duration));
}

int32_t Seconds(int32_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) * 1000u);
}

} // namespace

void TPageTimeline::Append(TStepOperation operation, int32_t value) {
  if (FStepCount >= MaxSteps) return;
  ++FStepCount;
  FSteps[static_cast<std::size_t>(FStepCount)] = TStep{value, operation};
}

void TPageTimeline::Build(const std::vector<int32_t>& pageSeconds, bool loop, bool pulse) {
  Append(TStepOperation::Hold, 5);
  const std::size_t pages = pageSeconds.size();
  for (std::size_t p = 0; p < pages; ++p) {
    Append(TStepOperation::NextPage, 0);
    Append(TStepOperation::FadeIn, 3);
    Append(TStepOperation::Hold, pageSeconds[p]);
    // The last page gets no fade out here, so a pulse or endless hold starts with it fully shown;
    // a loop adds its own.
    if (p + 1 != pages) Append(TStepOperation::FadeOut, 2);
  }
  if (loop) {
    Append(TStepOperation::FadeOut, 2);
    Append(TStepOperation::Restart, 0);
  } else if (pulse) {
    Append(TStepOperation::Pulse, -1);
  } else {
    Append(TStepOperation::Hold, -1);
  }
}

void TPageTimeline::Start(int32_t step, uint32_t now) {
  FStepIndex = std::clamp(step, 1, MaxSteps);
  FStepStart = FLastTick = now;
}

void TPageTimeline::Move(int32_t elapsed) {
  const TStep step = CurrentStep();
  const int32_t v = step.Value;
  switch (step.Operation) {
  case TStepOperation::FadeOut:
    FPhase += elapsed;
    FLevel = std::max(100 - Percent(FPhase, Seconds(v)), 0);
    break;
  case TStepOperation::FadeIn:
    FPhase += elapsed;
    FLevel = std::min(Percent(FPhase, Seconds(v)), 100);
    break;
  case TStepOperation::Pulse:
    FPhase += elapsed;
    // A swing takes 1500 ms each way; falling, a phase of 375 gives 100 - 25 = 75.
    if (FDirection > 0) FLevel = Percent(FPhase, 1500);
    if (FDirection < 0) FLevel = 100 - Percent(FPhase, 1500);
    FLevel = std::clamp(FLevel, 0, 100);
    if (FDirection > 0 && FLevel >= 100) {
      FDirection = -1;
      FPhase = 0;
    } else if (FDirection < 0 && FLevel <= 0) {
      FDirection = 1;
      FPhase = 0;
    }
    break;
  default:
    break; // hold
  }
}

void TPageTimeline::Advance(uint32_t now) {
  const int32_t v = CurrentStep().Value;
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  if (v == -1 || static_cast<int32_t>(now - FStepStart) < Seconds(v)) return;
  ++FStepIndex;
  if (FSteps[static_cast<std::size_t>(FStepIndex)].Operation == TStepOperation::Restart) {
    FStepIndex = 1;
    FPageNumber = 0;
    FLevel = 0;
  }
  FStepStart = now;
  FPhase = 0;
  // A pulse begins by falling, since the page before it is at full level.
  FDirection = -1;
}

int32_t TPageTimeline::NextPage(int32_t step) const {
  for (int32_t i = std::max(step, 1); i <= MaxSteps; ++i) {
    const TStep& s = FSteps[static_cast<std::size_t>(i)];
    if (s.Operation == TStepOperation::NextPage) return FPageNumber + 1;
    if (s.Operation == TStepOperation::Restart) return 1;
    if (s.Value == -1) return 0; // held for ever (or pulsing): no page comes
  }
  return 0;
}

} // namespace od
