// The run's clock and each screen's frames, on simulated time: displays of several rates,
// paced by their own callbacks or by the clock, a stall, and frames back to back.
#include "FramePacing.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

constexpr uint64_t Second = 1000000000;

struct TFigures {
  uint64_t Frames = 0, Steps = 0, MostSteps = 0, FewestSteps = UINT64_MAX;
};

// Ten seconds of a screen whose display refreshes at hz: by display, a picture put at one
// refresh is drawn at the next, which says so then (a frame callback); else the screen is
// paced by the clock at that rate. Time goes from wake-up to wake-up as the loop's would,
// each a little late (lateNs).
TFigures Simulate(int hz, bool byDisplay, uint64_t lateNs = 200000) {
  const uint64_t start = 5 * Second, end = start + 10 * Second;
  TStepClock clock;
  clock.Start(start);
  TScreenFrames frames;
  frames.Restart(clock, start);
  TFigures f;
  uint64_t now = start, drawnAt = UINT64_MAX; // the refresh that draws the picture put last
  const uint64_t period = Second / static_cast<uint64_t>(hz);
  while (now < end) {
    TPaceOfScreen pace;
    pace.ByDisplay = byDisplay;
    pace.RefreshRate = hz;
    pace.DisplayWants = drawnAt == UINT64_MAX || now >= drawnAt;
    uint64_t wake = 0;
    const uint64_t steps = frames.StepsNow(clock, now, pace, wake);
    if (steps > 0) {
      ++f.Frames;
      f.Steps += steps;
      if (f.Frames > 1) { // the first takes the one step due when the screen starts
        f.MostSteps = std::max(f.MostSteps, steps);
        f.FewestSteps = std::min(f.FewestSteps, steps);
      }
      drawnAt = (now / period + 1) * period;
    }
    EXPECT_TRUE(wake > now || steps > 0) << "asked again for the same time";
    if (wake == UINT64_MAX) wake = drawnAt; // the callback wakes the loop
    now = std::max(wake, now + 1) + lateNs;
  }
  return f;
}

} // namespace

TEST(FramePacing, FramesFollowTheDisplayAtMostOneAStepAndStepsFollowTheClock) {
  const struct {
    int Hz;
    double Frames;         // a second
    uint64_t Fewest, Most; // steps a frame
  } cases[] = {
      {144, 60, 1, 1}, {120, 60, 1, 1}, {75, 60, 1, 1}, {60, 60, 1, 2},
      {50, 50, 1, 2},  {30, 30, 2, 2},  {24, 24, 2, 3}, {10, 10, 6, 6},
  };
  for (bool byDisplay : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.Hz << " Hz, paced by " << (byDisplay ? "the display" : "the clock"));
      const TFigures f = Simulate(c.Hz, byDisplay);
      // 600 steps in ten seconds, give or take those after the last frame.
      EXPECT_NEAR(static_cast<double>(f.Steps), 600, static_cast<double>(c.Most) + 1);
      EXPECT_NEAR(static_cast<double>(f.Frames) / 10, c.Frames, c.Frames * 0.03);
      EXPECT_LE(f.MostSteps, c.Most);
      EXPECT_GE(f.FewestSteps, c.Fewest);
    }
}

TEST(FramePacing, AStallDropsTheStepsBeyondTheMostAFrameTakes) {
  TStepClock clock;
  clock.Start(Second);
  TScreenFrames frames;
  frames.Restart(clock, Second);
  TPaceOfScreen pace;
  uint64_t wake = 0;
  EXPECT_EQ(frames.StepsNow(clock, Second, pace, wake), 1u);
  EXPECT_EQ(wake, clock.DueNs(2));
  // Stopped for a minute: the next frame takes the most, and the ones after go on from there
  // one step each.
  const uint64_t later = 61 * Second;
  EXPECT_EQ(frames.StepsNow(clock, later, pace, wake), TScreenFrames::MostSteps);
  EXPECT_EQ(frames.Steps(), clock.StepsDue(later));
  EXPECT_EQ(frames.StepsNow(clock, later + Second / 60 + 1000, pace, wake), 1u);
}

TEST(FramePacing, WithoutPacingEveryFrameTakesOneStepAtOnce) {
  TStepClock clock;
  clock.Start(Second);
  TScreenFrames frames;
  frames.Restart(clock, Second);
  TPaceOfScreen pace;
  pace.Paced = false;
  pace.DisplayWants = false;
  for (int i = 0; i < 100; ++i) {
    uint64_t wake = 1;
    EXPECT_EQ(frames.StepsNow(clock, Second, pace, wake), 1u);
    EXPECT_EQ(wake, 0u);
  }
  EXPECT_EQ(frames.Steps(), 100u);
}

TEST(FramePacing, AScreenThatStartsLateBeginsAtTheClocksStep) {
  TStepClock clock;
  clock.Start(0);
  EXPECT_EQ(clock.StepsDue(0), 1u);
  EXPECT_EQ(clock.StepsDue(Second - 1), 60u);
  EXPECT_EQ(clock.StepsDue(Second), 61u);
  EXPECT_GE(clock.DueNs(61), Second - 1);
  EXPECT_EQ(clock.StepsDue(clock.DueNs(61)), 61u);
  TScreenFrames frames;
  frames.Restart(clock, 3 * Second);
  TPaceOfScreen pace;
  uint64_t wake = 0;
  EXPECT_EQ(frames.StepsNow(clock, 3 * Second, pace, wake), 1u);
  EXPECT_EQ(frames.Steps(), 181u);
}
