// Frames of the full-screen run that fail: each message is said once in the log, the run keeps
// trying without keeping the processor busy, and shows frames again once the failure is gone.
// The window is real (a private X server); the failure is put into the frame by a subclass.
#include "Errors.h"
#include "FullScreenRun.h"
#include "GreetingPages.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace od;

namespace {

// The processor time of this process, all its threads together, in seconds.
double ProcessSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The run whose frames throw Failure while it is not empty.
class TFailingRun : public TFullScreenRun {
public:
  using TFullScreenRun::TFullScreenRun;
  std::string Failure;
  int Tries = 0;

protected:
  bool Frame(uint64_t steps) override {
    ++Tries;
    if (!Failure.empty()) throw Exception(Failure);
    return TFullScreenRun::Frame(steps);
  }
};

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

} // namespace

TEST(FrameErrors, AFailedFrameIsLoggedOnceAndTheRunGoesOnWithoutKeepingTheProcessorBusy) {
  odtest::TXvfb x(640, 480);
  odtest::TScratchTemp temp;
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::unsetenv("ONDARIS_LOG"); // the log is standard error, captured here
  odtest::TCaptureStderr log;
  const std::string project = temp.Dir() / "p.odp", greetings = temp.Dir() / "g.odg";
  odtest::WriteFile(project, BuildProjectFile(odtest::MovingWaterContent()));
  odtest::WriteFile(greetings, BuildGreetingsFile({}, false, false));

  TApplication& app = TApplication::Instance();
  TFailingRun form(project, temp.Dir() / "no-tune.mid", greetings);
  app.MainForm = &form;
  form.ShowFullScreen("fmStndAlneScr", {0, 0, 640, 480, 0});

  // The application's loop without pacing: the idle handler again when it asks (at once
  // after a frame), unless it waits for an event, which would be input that never comes.
  int done = 0;
  auto loop = [&](double seconds) {
    const double end = WallSeconds() + seconds;
    while (WallSeconds() < end) {
      app.ProcessMessages();
      const uint64_t wake = form.FrameHandler();
      done += wake == TApplication::IdleAfterAnEvent;
      while (wake != TApplication::IdleAfterAnEvent && SteadyNanoseconds() < wake &&
             WallSeconds() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  auto framesGoOn = [&] {
    const uint64_t before = form.FrameCount;
    return odtest::WaitFor(
        [&] {
          loop(0.05);
          return form.FrameCount >= before + 3;
        },
        30);
  };
  ASSERT_TRUE(framesGoOn()) << "no frames before the failure";

  form.Failure = "first failure";
  const uint64_t shown = form.FrameCount;
  const int triesBefore = form.Tries;
  done = 0;
  const double wall0 = WallSeconds(), cpu0 = ProcessSeconds();
  loop(1.0);
  const double wall = WallSeconds() - wall0, cpu = ProcessSeconds() - cpu0;
  const int tries = form.Tries - triesBefore;
  EXPECT_EQ(done, 0) << "a failed frame leaves the loop waiting for input";
  EXPECT_GE(tries, 2) << "the next frame is not tried";
  EXPECT_LE(tries, 100) << "failed frames are tried back to back";
  EXPECT_LT(cpu, 0.5 * wall) << "the failing run keeps the processor busy: " << cpu << " s in "
                             << wall << " s";
  EXPECT_EQ(form.FrameCount, shown);

  // Another message is said too, and either only once.
  form.Failure = "second failure";
  loop(0.3);
  form.Failure = "first failure";
  loop(0.3);

  form.Failure.clear();
  EXPECT_TRUE(framesGoOn()) << "no frames after the failure is gone";
  const std::string text = log.Text();
  EXPECT_EQ(Occurrences(text, "ondaris: a frame failed: first failure\n"), 1) << text;
  EXPECT_EQ(Occurrences(text, "ondaris: a frame failed: second failure\n"), 1) << text;
  form.Close();
  ::unsetenv("DISPLAY");
}
