// The timeline of the greeting pages: the script's steps (fade in, hold, fade out, the next
// page, pulse, restart) and the page's opacity they give against a millisecond clock. It
// needs no system, so the WebAssembly player steps the same timeline as the saver.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace od {

enum class TStepOperation : uint8_t {
  FadeOut = 0,  // value: seconds
  FadeIn = 1,   // value: seconds
  NextPage = 2, // value: 0
  Hold = 3,     // value: seconds, -1 for ever
  Pulse = 4,    // value: -1
  Restart = 5,  // value: 0; reaching it starts the script again
};

struct TStep {
  int32_t Value = 0;
  TStepOperation Operation = TStepOperation::Hold;
};

class TPageTimeline {
public:
  static constexpr int MaxSteps = 100;

  // Adds an entry at the end; none past MaxSteps.
  void Append(TStepOperation operation, int32_t value);
  // The script of a greeting: 5 s before the first page; each page fades in for 3 s, stays
  // its seconds (-1 for ever) and fades out for 2 s before the next; after the last the pages
  // start again, pulse or stay.
  void Build(const std::vector<int32_t>& pageSeconds, bool loop, bool pulse);
  // Starts at entry step (from 1) at the clock's time now.
  void Start(int32_t step, uint32_t now);
  // One frame's step against clock() (milliseconds): sets Level, and at a NextPage entry
  // turns the page when ready(page) says the page is there (else the step waits, changing
  // nothing) by counting it and calling turn(), which may throw (the next step then goes
  // on with the page after it).
  template <class TClock, class TReady, class TTurn>
  void Step(TClock&& clock, TReady&& ready, TTurn&& turn);

  // The page the script loads next from entry step on (1 after a restart), 0 for none.
  int32_t NextPage(int32_t step) const;

  int32_t StepCount() const { return FStepCount; }
  int32_t StepIndex() const { return FStepIndex; }
  const TStep& CurrentStep() const { return FSteps[static_cast<std::size_t>(FStepIndex)]; }
  // The page last turned to, 0 before the first.
  int32_t PageNumber() const { return FPageNumber; }
  // Page opacity 0..100.
  int32_t Level() const { return FLevel; }
  // The milliseconds into the running fade or swing.
  int32_t Phase() const { return FPhase; }

private:
  // Level from the phase after elapsed milliseconds of the current entry.
  void Move(int32_t elapsed);
  // Past the entry's seconds at now: the next entry (the first after a restart).
  void Advance(uint32_t now);

  std::array<TStep, MaxSteps + 1> FSteps{}; // numbered from 1
  int32_t FStepCount = 0;
  int32_t FStepIndex = 1;
  int32_t FPageNumber = 0;
  int32_t FLevel = 0;
  uint32_t FStepStart = 0;
  uint32_t FLastTick = 0;
  int32_t FPhase = 0;
  int32_t FDirection = 0;
};

template <class TClock, class TReady, class TTurn>
void TPageTimeline::Step(TClock&& clock, TReady&& ready, TTurn&& turn) {
  const TStep step = CurrentStep();
  if (step.Operation == TStepOperation::NextPage) {
    if (!ready(FPageNumber + 1)) return; // this step waits for its page
    ++FPageNumber;
    turn();
  } else {
    Move(static_cast<int32_t>(clock() - FLastTick));
  }
  Advance(clock());
  FLastTick = clock();
}

} // namespace od
