// The tune while the saver runs, and the static preview into a host window.
#include "GreetingPages.h"
#include "Project.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

// Each test gets its own freshly bundled saver, X server and folder. The audio tests run it with
// RunFor and then judge the sound from the raw file that Env sends it to, which Loudest reads. The
// preview tests start it with /p on a host window instead.
class MusicPreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    TProjectFileContent content =
        odtest::ProjectContent(odtest::PatternPicture(320, 240), odtest::HalfWaterMask(320, 240));
    content.Weather = TWeatherParam{};
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(content));
    odtest::WriteFile(Dir / "g.odg", BuildGreetingsFile({TGreetingPage{}}, false, false));
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 240)); // 0.75 s
    auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    Private = Temp + "/ondaris/";
  }

  // Entries in extra are assigned last, so they win over the defaults. SDL's disk driver writes
  // the samples to audio.raw instead of a sound device, so the file's existence shows whether
  // sound was opened at all.
  odtest::TEnvChanges Env(odtest::TEnvChanges extra = {}) const {
    odtest::TEnvChanges env = odtest::SaverEnv(
        X.Display(), Temp, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", Dir / "audio.raw"}});
    for (auto& [k, v] : extra)
      env[k] = v;
    return env;
  }

  // Runs the saver for about `seconds` of shown frames, then closes it with a key.
  void RunFor(double seconds, const odtest::TEnvChanges& env) {
    int pid = odtest::StartProcess({Saver, "/s"}, env, "/dev/null", Dir / "err");
    ASSERT_TRUE(odtest::WaitFor([&] { return X.AnyWindowMapped(); }, 30));
    // This wait is also the sleep: -1 means the process was still alive when the time ran out. The
    // time counts from the first mapped window, not from the process's start.
    EXPECT_EQ(odtest::WaitProcess(pid, seconds), -1) << "the run ended by itself";
    X.XDoTool({"key", "space"});
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  }

  // Loudest sample of the 16-bit stereo audio between two times, in seconds.
  int Loudest(double from, double to) {
    // A frame is 4 bytes, two channels of 16 bits, at 44100 frames a second: 1.6 s starts at byte
    // 282240. Truncating before the multiplication keeps the start on a frame. A span beyond the
    // end of the file yields 0.
    std::string a = odtest::ReadFile(Dir / "audio.raw");
    std::size_t b = static_cast<std::size_t>(from * 44100) * 4,
                e = std::min(a.size(), static_cast<std::size_t>(to * 44100) * 4);
    int loudest = 0;
    // The low byte comes first. The unsigned casts stop sign extension, and the 16-bit cast brings
    // the sign back: bytes 00 FF give -256, loudness 256.
    for (std::size_t i = b; i + 1 < e; i += 2)
      loudest =
          std::max(loudest, std::abs(static_cast<int16_t>(static_cast<uint8_t>(a[i]) |
                                                          static_cast<uint8_t>(a[i + 1]) << 8)));
    return loudest;
  }

  odtest::TXvfb X{640, 480};
  odtest::TTempDir Dir;
  // Initialised from Dir, so it must stay declared after it.
  std::string Saver = Dir / "saver";
  std::string Temp, Private;
};

} // namespace

TEST_F(MusicPreviewTest, TheTunePlaysAndIsHeardAgainAfterItEnds) {
  RunFor(4, Env());
  ASSERT_TRUE(odtest::Exists(Dir / "audio.raw"));
  // More than two seconds of sound, 352800 bytes.
  ASSERT_GT(odtest::FileSize(Dir / "audio.raw"), 44100 * 4 * 2);
  EXPECT_GT(Loudest(0, 0.7), 300);
  EXPECT_GT(Loudest(1.6, 2.4), 300); // the third time round
}

TEST_F(MusicPreviewTest, SoundOffOrNoSoundFontWritesNothingAndTheRunGoesOn) {
  odtest::WriteFile(Dir / "saver.ini", "[Config]\nSound=0\n");
  RunFor(2, Env());
  EXPECT_FALSE(odtest::Exists(Dir / "audio.raw"));
  ::unlink((Dir / "saver.ini").c_str());
  // With the ini file gone, only the missing sound font can keep this run silent.
  RunFor(2, Env({{"ONDARIS_SOUNDFONT", Dir / "no-such.sf2"}}));
  EXPECT_FALSE(odtest::Exists(Dir / "audio.raw"));
}

TEST_F(MusicPreviewTest, PreviewDrawsTheSceneAndTheCaptionBandIntoTheHost) {
  unsigned long host = X.CreateWindow(40, 30, 200, 150, false);
  int pid =
      odtest::StartProcess({Saver, "/p", std::to_string(host)}, Env(), "/dev/null", Dir / "err");
  EXPECT_EQ(odtest::WaitProcess(pid, 0.5), -1); // it waits for the window to show
  X.MapWindow(host);
  EXPECT_EQ(odtest::WaitProcess(pid, 30), 0) << odtest::ReadFile(Dir / "err");

  TProject project;
  project.LoadFromFile(Dir / "p.odp");
  TBitmap expected = StretchNearest(project.Scene(), 200, 150);
  // The saver has already exited here, so its picture must outlast it in the host window.
  TBitmap screen = X.Capture();
  for (int y = 0; y < 127; ++y)
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(screen.Pixel(40 + x, 30 + y), expected.Pixel(x, y)) << x << "," << y;
  int yellow = 0;
  for (int y = 127; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      uint32_t p = screen.Pixel(40 + x, 30 + y);
      // The band's 23 rows hold pure black and pure yellow only, with no blended edges.
      ASSERT_TRUE(p == 0 || p == 0x00FFFF00) << x << "," << y;
      yellow += p == 0x00FFFF00;
    }
  // An entirely black band would pass the loop above.
  EXPECT_GT(yellow, 100);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

TEST_F(MusicPreviewTest, AHostWindowThatGoesAwayEndsThePreview) {
  unsigned long host = X.CreateWindow(10, 10, 200, 150, false);
  int pid =
      odtest::StartProcess({Saver, "/p", std::to_string(host)}, Env(), "/dev/null", Dir / "err");
  EXPECT_EQ(odtest::WaitProcess(pid, 0.5), -1);
  // The host was never mapped, so the saver is still waiting when it disappears.
  X.DestroyWindow(host);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}
