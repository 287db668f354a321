// The error box of the full-screen run answers as the run does: any key, any click (on the
// box or beside it) or a termination signal ends the run at once, and the box says why in
// the user's words.
#include "GreetingPages.h"
#include "JPEGImage.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

using TClock = std::chrono::steady_clock;

// A progressive JPEG of 4096 x 2048 (where the saver takes at most 64 scans) with 72 scans:
// the brightness refined band by band, the two colours in two bands each.
std::string ManyScansJPEG(const std::string& dir) {
  od::TBitmap picture(4096, 2048);
  for (int y = 0; y < picture.Height(); ++y) {
    uint32_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x)
      row[x] = (static_cast<uint32_t>(x & 0xFF) << 16) | (static_cast<uint32_t>(y & 0xFF) << 8) |
               static_cast<uint32_t>((x + y) & 0xFF);
  }
  return odtest::ProgressiveJPEG(picture, dir, 2);
}

constexpr const char* Reason = "The scene picture has more than 64 scans and is refused";
constexpr uint32_t BoxColour = 0x00ECE9D8; // the dialog colour of the box's face

// On a loaded machine the end may come later than the tenth of a second the saver takes.
constexpr double MostSecondsToEnd = 1.0;

class ErrorBoxTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Shared = new odtest::TTempDir;
    TProjectFileContent content = odtest::MovingWaterContent();
    content.SceneJPEG = ManyScansJPEG(Shared->Path());
    odtest::WriteFile(*Shared / "p.odp", BuildProjectFile(content));
    odtest::WriteFile(
        *Shared / "g.odg",
        BuildGreetingsFile({TGreetingPage{0x0000FFFF, 30, "{\\rtf1 Hello\\par}"}}, true, false));
    odtest::WriteFile(*Shared / "t.mid", "MThd");
    const std::string& d = Shared->Path();
    const auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                                       "--project", d + "/p.odp", "--greetings", d + "/g.odg",
                                       "--tune", d + "/t.mid", "-o", d + "/saver"},
                                      {}, 120);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // odpack's check refuses it in the same words.
    const auto checked = odtest::RunProcess({ODPACK_BIN, "bundle", "--engine", ONDARIS_BIN,
                                             "--project", d + "/p.odp", "--greetings", d + "/g.odg",
                                             "--tune", d + "/t.mid", "-o", d + "/checked"},
                                            {}, 120);
    EXPECT_EQ(checked.ExitCode, 1);
    EXPECT_NE(checked.Err.find(": its scene has more than 64 scans and is refused (JPEG error "
                               "#1000: Too many scans: more than 64 in a picture of 4096 x 2048 "
                               "pixels)"),
              std::string::npos)
        << checked.Err;
    EXPECT_FALSE(odtest::Exists(d + "/checked"));
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(Shared && odtest::Exists(*Shared / "saver"));
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
  }

  // Starts /s and waits until the box shows over the run's window.
  int StartUntilTheBoxShows() {
    const int pid =
        odtest::StartProcess({*Shared / "saver", "/s"}, odtest::SaverEnv(X.Display(), Temp),
                             "/dev/null", Dir / "saver.err");
    Started.Add(pid);
    const bool shown = odtest::WaitFor(
        [&] {
          if (X.MappedWindowCount() < 2) return false;
          const TBitmap screen = X.Capture();
          for (int y = 0; y < screen.Height(); y += 4)
            for (int x = 0; x < screen.Width(); x += 4)
              if (screen.Pixel(x, y) == BoxColour) return true;
          return false;
        },
        60);
    EXPECT_TRUE(shown) << odtest::ReadFile(Dir / "saver.err");
    return pid;
  }

  static odtest::TTempDir* Shared;
  odtest::TXvfb X;
  odtest::TTempDir Dir;
  std::string Temp;
  odtest::TStartedProcesses Started;
};

odtest::TTempDir* ErrorBoxTest::Shared = nullptr;

} // namespace

TEST_F(ErrorBoxTest, AnyKeyClickOrSignalEndsTheRunAtOnceAndTheBoxSaysWhy) {
  struct TWay {
    const char* Name;
    std::function<void(int pid)> Do;
  };
  const TWay ways[] = {
      {"Space",
       [&](int) {
         X.XDoTool({"key", "space"});
       }},
      {"a letter",
       [&](int) {
         X.XDoTool({"key", "q"});
       }},
      {"Escape",
       [&](int) {
         X.XDoTool({"key", "Escape"});
       }},
      {"a click beside the box",
       [&](int) {
         X.XDoTool({"mousemove", "5", "5"});
         X.XDoTool({"click", "1"});
       }},
      {"a click on the box",
       [&](int) {
         X.XDoTool({"mousemove", "640", "512"});
         X.XDoTool({"click", "1"});
       }},
      {"SIGTERM", [&](int pid) { ::kill(pid, SIGTERM); }},
      {"SIGINT", [&](int pid) { ::kill(pid, SIGINT); }},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    const int pid = StartUntilTheBoxShows();
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1) << "the run ended by itself";
    const auto asked = TClock::now();
    way.Do(pid);
    const int code = odtest::WaitProcess(pid, 30);
    const double seconds = std::chrono::duration<double>(TClock::now() - asked).count();
    std::printf("%s: the run ended %.3f s after it was asked\n", way.Name, seconds);
    RecordProperty(std::string(way.Name) + " seconds", std::to_string(seconds));
    EXPECT_NE(code, -1) << "the run did not end";
    EXPECT_LT(seconds, MostSecondsToEnd);
    const std::string err = odtest::ReadFile(Dir / "saver.err");
    EXPECT_NE(err.find(Reason), std::string::npos) << err;
    EXPECT_EQ(err.find("JPEG error #"), std::string::npos) << err;
    ASSERT_TRUE(odtest::WaitFor([&] { return X.MappedWindowCount() == 0; }, 10));
  }
}
