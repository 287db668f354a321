// Tunes with more events at one moment than a synthesiser can play in time: the full-screen
// run plays what it can while its frames go on, a key and a termination signal end it at
// once however often the burst comes round again, its memory stays bounded, and odpack warns
// of the burst when it bundles the tune and stops a video of it at once on SIGINT.
#include "GreetingPages.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace od;

namespace {

using odtest::SecondsSince;

using TClock = std::chrono::steady_clock;

std::string BigEndian(uint32_t v, int bytes) {
  std::string b;
  for (int i = bytes - 1; i >= 0; --i)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return b;
}

// A format 0 file of one track at 480 ticks a beat: the events, then the end one second
// (960 ticks at the default tempo) later, so that the burst comes again every second.
std::string OneTrackTune(const std::string& events) {
  const std::string track = events + std::string("\x87\x40\xFF\x2F\x00", 5);
  return "MThd" + BigEndian(6, 4) + BigEndian(0, 2) + BigEndian(1, 2) + BigEndian(480, 2) + "MTrk" +
         BigEndian(static_cast<uint32_t>(track.size()), 4) + track;
}

// 1.5 million note-ons at tick 0, in running status: 4.5 MB.
std::string NoteBurst() {
  std::string events("\x00\x90\x3C\x64", 4);
  events.reserve(4 + 3 * 1500000);
  for (int i = 1; i < 1500000; ++i) {
    events.push_back('\0');
    events.push_back(static_cast<char>(36 + i % 60));
    events.push_back('\x64');
  }
  return OneTrackTune(events);
}

// 2 million tempo changes at tick 0, each with a note: 22 MB.
std::string TempoStorm() {
  std::string events;
  events.reserve(11 * 2000000);
  for (int i = 0; i < 2000000; ++i)
    events += std::string("\x00\xFF\x51\x03", 4) + BigEndian(400000 + i % 1000, 3) +
              std::string{'\0', '\x90', static_cast<char>(36 + i % 60), '\x64'};
  return OneTrackTune(events);
}

struct TBurstTune {
  const char* Name;
  std::function<std::string()> Make;
};

const TBurstTune Tunes[] = {{"NoteBurst", NoteBurst}, {"TempoStorm", TempoStorm}};

void PrintTo(const TBurstTune& tune, std::ostream* out) {
  *out << tune.Name;
}

// The saver answers within a few hundredths of a second; on a loaded machine later, but still
// far sooner than the seconds a burst took to play.
constexpr double MostSecondsToEnd = 1.0;
// The run's memory besides the tune: the sound font, the scene, the display's pictures.
constexpr long MostMegabytes = 100;

class TuneBurstTest : public ::testing::TestWithParam<TBurstTune> {
protected:
  void SetUp() override {
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(odtest::MovingWaterContent()));
    odtest::WriteFile(Dir / "g.odg", BuildGreetingsFile({TGreetingPage{}}, false, false));
    odtest::WriteFile(Dir / "t.mid", GetParam().Make());
    // The checked bundle takes the tune, and says that the saver will drop events of it.
    const auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    BundleWarning = r.Err;
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    Private = Temp + "/ondaris/";
  }

  odtest::TEnvChanges Env() const {
    return odtest::SaverEnv(X.Display(), Temp,
                            {{"SDL_AUDIODRIVER", "disk"},
                             {"SDL_DISKAUDIOFILE", Dir / "audio.raw"},
                             {"ONDARIS_STATS", "1"}});
  }

  void Report(const std::string& what, double seconds, long megabytes) {
    std::printf("%s, %s: ended %.3f s after it was asked, peak memory %ld MB\n", GetParam().Name,
                what.c_str(), seconds, megabytes);
    RecordProperty(what + " seconds", std::to_string(seconds));
    RecordProperty(what + " MB", std::to_string(megabytes));
  }

  odtest::TXvfb X{640, 480};
  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver";
  std::string Temp, Private, BundleWarning;
  odtest::TStartedProcesses Started;
};

} // namespace

TEST_P(TuneBurstTest, TheRunAnswersAtOnceAndItsFramesGoOnWhileTheBurstPlays) {
  EXPECT_NE(BundleWarning.find("at once"), std::string::npos) << BundleWarning;
  struct TWay {
    const char* Name;
    bool Later; // after the tune came round twice, rather than as it starts
    std::vector<std::string> Args;
    std::function<void(int pid)> End;
  };
  const std::string host = std::to_string(X.CreateWindow(0, 0, 640, 480, true));
  auto key = [&](int) { X.XDoTool({"key", "space"}); };
  auto signal = [](int number) { return [number](int pid) { ::kill(pid, number); }; };
  const TWay ways[] = {
      {"key as the tune starts", false, {"/s"}, key},
      {"SIGTERM as the tune starts", false, {"/s"}, signal(SIGTERM)},
      {"SIGINT as the tune starts", false, {"/s"}, signal(SIGINT)},
      {"key after the tune came round twice", true, {"/s"}, key},
      {"SIGTERM in the window run as the tune starts",
       false,
       {"-window-id", host},
       signal(SIGTERM)},
      {"SIGINT in the window run as the tune starts", false, {"-window-id", host}, signal(SIGINT)},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    ::unlink((Dir / "audio.raw").c_str());
    std::vector<std::string> argv{Saver};
    argv.insert(argv.end(), way.Args.begin(), way.Args.end());
    const int pid = odtest::StartProcess(argv, Env(), "/dev/null", Dir / "err");
    Started.Add(pid);
    const odtest::TPeakMemory peak(pid);
    // The sound device is opened as the tune starts, and its burst is the tune's first moment:
    // half a second later the sound font is loaded and the burst plays.
    ASSERT_TRUE(odtest::WaitFor([&] { return odtest::Exists(Dir / "audio.raw"); }, 60))
        << "the tune did not start: " << odtest::ReadFile(Dir / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Two and a half seconds of sound: the tune, a second long, has started over twice, and
    // its burst came each time.
    if (way.Later) {
      ASSERT_TRUE(odtest::WaitFor(
          [&] { return odtest::FileSize(Dir / "audio.raw") > 44100 * 4 * 5 / 2; }, 60))
          << "the tune did not play: " << odtest::ReadFile(Dir / "err");
    }
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1) << odtest::ReadFile(Dir / "err");
    const auto asked = TClock::now();
    way.End(pid);
    const int code = odtest::WaitProcess(pid, 60, 2);
    const double seconds = SecondsSince(asked);
    Report(way.Name, seconds, peak.Megabytes());
    const std::string err = odtest::ReadFile(Dir / "err");
    EXPECT_EQ(code, 0) << err;
    EXPECT_LT(seconds, MostSecondsToEnd);
    EXPECT_LT(peak.Megabytes(), MostMegabytes);
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private)) << "files were left";
    if (!way.Later) continue;
    // Frames came in every second of the run, the bursts' seconds too.
    std::smatch slowest;
    ASSERT_TRUE(std::regex_search(
        err, slowest, std::regex("ondaris: the slowest whole second had ([0-9]+) frames\n")))
        << err;
    EXPECT_GE(std::stoi(slowest[1].str()), 10) << err;
    // What could not be played is said once, however often the burst came.
    std::size_t said = 0;
    for (std::size_t at = err.find("dropped"); at != std::string::npos;
         at = err.find("dropped", at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << err;
  }
}

// Whether a process has its own handler for SIGINT (SigCgt of /proc/PID/status).
static bool CatchesSigint(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// odpack renders the tune before the frames: SIGINT in that time, or once the frames are being
// encoded, stops the video at once and writes nothing.
TEST_P(TuneBurstTest, AVideoOfTheTuneStopsAtOnceOnSigint) {
  for (const bool encoding : {false, true}) {
    const char* when = encoding ? "while frames are encoded" : "0.3 s after the start";
    SCOPED_TRACE(when);
    const std::string folder = Dir / (encoding ? "late" : "early"), err = folder + ".err";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int pid = odtest::StartProcess({ODPACK_BIN, "video", Saver, "-o", folder + "/show.mp4",
                                          "--size", "320x240", "--seconds", "30", "--fps", "30"},
                                         odtest::SaverEnv("", Temp), "/dev/null", err);
    Started.Add(pid);
    const odtest::TPeakMemory peak(pid);
    if (encoding)
      ASSERT_TRUE(odtest::WaitFor(
          [&] { return odtest::ReadFile(err).find("frame ") != std::string::npos; }, 60))
          << odtest::ReadFile(err);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A loaded machine may take longer than that to start odpack: the signal goes once its
    // handler is there, as it would be for anyone pressing Ctrl-C at the progress line.
    ASSERT_TRUE(odtest::WaitFor([&] { return CatchesSigint(pid); }, 30));
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1)
        << "the video ended before the signal: " << odtest::ReadFile(err);
    const auto asked = TClock::now();
    ::kill(pid, SIGINT);
    const int code = odtest::WaitProcess(pid, 60, 2);
    const double seconds = SecondsSince(asked);
    Report(std::string("odpack video, SIGINT ") + when, seconds, peak.Megabytes());
    const std::string said = odtest::ReadFile(err);
    EXPECT_EQ(code, 1) << said;
    EXPECT_LT(seconds, MostSecondsToEnd);
    EXPECT_NE(said.find("show.mp4: stopped by a signal; nothing is written"), std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the video left a file";
  }
}

INSTANTIATE_TEST_SUITE_P(Tunes, TuneBurstTest, ::testing::ValuesIn(Tunes),
                         [](const ::testing::TestParamInfo<TBurstTune>& info) {
                           return std::string(info.param.Name);
                         });
