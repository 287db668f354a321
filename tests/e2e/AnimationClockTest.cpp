// The saver's animation against the clock on outputs of 144, 60 and 30 Hz, on Wayland (sway
// headless, its outputs' modes) and X (Xvfb, the rates given by ONDARIS_REFRESH): the step
// the screen shows is read from its water, which repeats every 360 steps, so the steps per
// second are measured on the screen itself; the frames per second come from ONDARIS_STATS.
#include "GreetingPages.h"
#include "MaskCode.h"
#include "Project.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "SwaySession.h"
#include "TestSupport.h"
#include "WaveGenerator.h"
#include "XvfbSession.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>

using namespace od;

namespace {

constexpr int OutputW = 640, OutputH = 360;
// The water's pattern repeats after this many steps (phase steps of 7 and 5 degrees).
constexpr int Cycle = 360;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Water with no random part (no scattered source) under light snow: the frames of the water
// are those of the step alone.
TProjectFileContent ClockContent() {
  TProjectFileContent content = odtest::MovingWaterContent();
  content.Waves[1].Scatter = 0;
  content.Weather = TWeatherParam{};
  content.Weather.Kind = 1;
  content.Weather.Count = 40;
  content.Weather.SpeedIndex = 6;
  return content;
}

// The water of each step of a cycle, as the saver draws it at the output's size: sampled
// pixels of the water, to find the step a picture of the screen shows.
class TWaterSteps {
public:
  explicit TWaterSteps(const std::string& projectFile) {
    TProject project;
    project.LoadFromFile(projectFile);
    FitToScreen(project, OutputW, OutputH);
    project.SetSpeed(100);
    for (int y = 0; y < OutputH; y += 2)
      for (int x = 0; x < OutputW; x += 2)
        if (MaskLevel(project.Mask().Pixel(x, y)) > 0) FPlaces.push_back({x, y});
    TWaveGenerator generator;
    generator.SetProject(&project);
    generator.Prepare();
    for (int n = 0; n < Cycle; ++n) {
      generator.NextFrame();
      std::vector<uint32_t>& step = FSteps.emplace_back();
      for (const auto& [x, y] : FPlaces)
        step.push_back(generator.WaterFrame().Pixel(x, y));
    }
  }
  // The step (0..Cycle-1) the picture shows, or -1 when none is shown (snow covers only a
  // few of the water's pixels).
  int StepOf(const TBitmap& screen) const {
    if (screen.Width() < OutputW || screen.Height() < OutputH) return -1;
    int best = -1;
    std::size_t bestSame = 0;
    for (int n = 0; n < Cycle; ++n) {
      std::size_t same = 0;
      for (std::size_t i = 0; i < FPlaces.size(); ++i)
        same += screen.Pixel(FPlaces[i].first, FPlaces[i].second) == FSteps[n][i];
      if (same > bestSame) {
        bestSame = same;
        best = n;
      }
    }
    return bestSame * 10 >= FPlaces.size() * 9 ? best : -1;
  }

private:
  std::vector<std::pair<int, int>> FPlaces;
  std::vector<std::vector<uint32_t>> FSteps;
};

// The steps a second that the screen shows, as a range that the true rate lies in: pictures
// taken one after the other, each step read from the water, counted on over the cycle, and
// timed by when each picture was asked for and came. Measures for at least 3 seconds, and on
// until the range is within 3 % either side (a busy machine takes longer over its pictures),
// for at most 30.
struct TRate {
  double Least = 0, Most = 0;
  bool Measured = false;
};
TRate StepsPerSecond(const TWaterSteps& water, const std::function<TBitmap()>& capture) {
  struct TReading {
    double Asked, Came;
    int Step;
  };
  auto read = [&](TReading& r) {
    r.Asked = Now();
    r.Step = water.StepOf(capture());
    r.Came = Now();
    return r.Step >= 0;
  };
  TReading first{}, last{};
  if (!odtest::WaitFor([&] { return read(first); }, 30)) return {};
  long steps = 0;
  int step = first.Step;
  TRate rate;
  const double end = first.Came + 30;
  while (Now() < end) {
    TReading r{};
    if (!read(r)) continue;
    // Pictures come far less than a cycle apart (at 144 steps a second 2.5 s).
    steps += (r.Step - step + Cycle) % Cycle;
    step = r.Step;
    last = r;
    // The frame on the screen may be a frame or two behind the step due.
    rate.Least = (steps - 3) / (last.Came - first.Asked);
    rate.Most = (steps + 3) / (last.Asked - first.Came);
    if (last.Asked - first.Came >= 3 && rate.Most <= rate.Least * 1.06) break;
  }
  rate.Measured = last.Asked - first.Came >= 3;
  return rate;
}

// The figures a run prints at its end (ONDARIS_STATS): frames per second of the main window
// and of display 2, steps per second.
struct TStats {
  double Frames = -1, SecondFrames = -1, Steps = -1;
};
TStats ReadStats(const std::string& err) {
  TStats s;
  std::smatch m;
  if (std::regex_search(err, m,
                        std::regex("\nondaris: [0-9]+ frames in [0-9.]+ seconds: ([0-9.]+)")))
    s.Frames = std::stod(m[1]);
  if (std::regex_search(err, m,
                        std::regex("display 2: [0-9]+ frames in [0-9.]+ seconds: ([0-9.]+)")))
    s.SecondFrames = std::stod(m[1]);
  if (std::regex_search(err, m, std::regex("steps in [0-9.]+ seconds: ([0-9.]+) steps per second")))
    s.Steps = std::stod(m[1]);
  return s;
}

class AnimationClock : public ::testing::Test {
protected:
  void SetUp() override {
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(ClockContent()));
    odtest::WriteFile(Dir / "g.odg", BuildGreetingsFile({}, false, false));
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 240));
    auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
  }
  int Start(const odtest::TEnvChanges& env) {
    const int pid = odtest::StartProcess({Saver, "/s"}, env, "/dev/null", Dir / "err");
    Started.Add(pid);
    return pid;
  }
  // Ends the run as a signal does; its figures.
  TStats End(int pid) {
    ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(pid, 30), 0);
    return ReadStats(odtest::ReadFile(Dir / "err"));
  }
  // The steps a second on the screen within 5 % of 60, and frames a second as the refresh
  // gives them, one a step at most: a busy machine may show fewer, never more.
  void ExpectPace(const TRate& rate, const TStats& stats, double frames) {
    ASSERT_TRUE(rate.Measured) << "the screen never showed the water long enough: "
                               << odtest::ReadFile(Dir / "err");
    RecordProperty("StepsPerSecond",
                   testing::PrintToString(rate.Least) + ".." + testing::PrintToString(rate.Most));
    EXPECT_LE(rate.Least, 63) << "steps per second on the screen, at most " << rate.Most;
    EXPECT_GE(rate.Most, 57) << "steps per second on the screen, at least " << rate.Least;
    EXPECT_NEAR(stats.Steps, 60, 3) << odtest::ReadFile(Dir / "err");
    EXPECT_LE(stats.Frames, frames * 1.03) << odtest::ReadFile(Dir / "err");
    EXPECT_GE(stats.Frames, frames * 0.7) << odtest::ReadFile(Dir / "err");
  }

  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver", Temp;
  odtest::TStartedProcesses Started;
};

} // namespace

TEST_F(AnimationClock, OnWaylandOutputsOf144And30HzTheAnimationKeeps60StepsASecond) {
  if (const std::string why = odtest::TSway::CannotRun(); !why.empty()) GTEST_SKIP() << why;
  const TWaterSteps water(Dir / "p.odp");
  const struct {
    int Hz;
    double Frames;
  } cases[] = {{144, 60}, {30, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Hz << " Hz");
    odtest::TSway sway(OutputW, OutputH);
    ASSERT_TRUE(sway.Ready()) << sway.Error();
    const std::string mode =
        std::to_string(OutputW) + "x" + std::to_string(OutputH) + "@" + std::to_string(c.Hz) + "Hz";
    ASSERT_EQ(sway.Message({"output", "HEADLESS-1", "mode", mode}).ExitCode, 0);
    const int pid = Start(odtest::SaverEnv("", Temp, [&] {
      odtest::TEnvChanges env = sway.Env();
      env["ONDARIS_STATS"] = "1";
      return env;
    }()));
    const TRate rate = StepsPerSecond(water, [&] { return sway.Capture("HEADLESS-1"); });
    ExpectPace(rate, End(pid), c.Frames);
  }
}

TEST_F(AnimationClock, AWaylandOutputOf30HzHoldsBackNoOtherOf144Hz) {
  if (const std::string why = odtest::TSway::CannotRun(); !why.empty()) GTEST_SKIP() << why;
  const TWaterSteps water(Dir / "p.odp");
  odtest::TSway sway(OutputW, OutputH);
  ASSERT_TRUE(sway.Ready()) << sway.Error();
  const std::string size = std::to_string(OutputW) + "x" + std::to_string(OutputH);
  ASSERT_EQ(sway.Message({"output", "HEADLESS-1", "mode", size + "@30Hz"}).ExitCode, 0);
  const std::string second = sway.AddOutput(OutputW, OutputH);
  ASSERT_EQ(sway.Message({"output", second, "mode", size + "@144Hz"}).ExitCode, 0);
  odtest::TEnvChanges env = sway.Env();
  env["ONDARIS_STATS"] = "1";
  const int pid = Start(odtest::SaverEnv("", Temp, env));
  const TRate rate = StepsPerSecond(water, [&] { return sway.Capture(second); });
  const TStats stats = End(pid);
  ASSERT_TRUE(rate.Measured) << odtest::ReadFile(Dir / "err");
  EXPECT_LE(rate.Least, 63) << rate.Most;
  EXPECT_GE(rate.Most, 57) << rate.Least;
  // The first output's 30 frames a second; the second's 60, one a step.
  EXPECT_LE(stats.Frames, 31) << odtest::ReadFile(Dir / "err");
  EXPECT_GE(stats.SecondFrames, 42) << odtest::ReadFile(Dir / "err");
  EXPECT_LE(stats.SecondFrames, 62) << odtest::ReadFile(Dir / "err");
}

TEST_F(AnimationClock, OnXDisplaysOf144And30HzTheAnimationKeeps60StepsASecond) {
  const TWaterSteps water(Dir / "p.odp");
  const struct {
    const char* Rate;
    double Frames;
  } cases[] = {{"144", 60}, {"30", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz");
    odtest::TXvfb x(OutputW, OutputH);
    const int pid = Start(
        odtest::SaverEnv(x.Display(), Temp, {{"ONDARIS_STATS", "1"}, {"ONDARIS_REFRESH", c.Rate}}));
    const TRate rate = StepsPerSecond(water, [&] { return x.Capture(); });
    ExpectPace(rate, End(pid), c.Frames);
  }
}
