// The real saver under its own X server: what it shows, and how input ends it.
#include "GreetingPages.h"
#include "ImageFiles.h"
#include "MaskCode.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <climits>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

const char* PageDoc =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs48 Greetings\\par}";
constexpr uint32_t PageColour = 0x00FFFF00; // yellow, as a pixel word

class SaverRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(odtest::MovingWaterContent()));
    WriteGreetings(Dir / "g.odg");
    odtest::WriteFile(Dir / "t.mid", "MThd");
    Bundle(Dir / "p.odp", Dir / "saver");
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    Private = Temp + "/ondaris/";
  }

  void WriteGreetings(const std::string& name) {
    odtest::WriteFile(name,
                      BuildGreetingsFile({TGreetingPage{0x0000FFFF, 30, PageDoc}}, true, false));
  }

  void Bundle(const std::string& project, const std::string& out) {
    auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                                 "--project", project, "--greetings", Dir / "g.odg", "--tune",
                                 Dir / "t.mid", "-o", out});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }

  int Start(const std::string& saver, const std::string& errFile = "") {
    int pid = odtest::StartProcess({saver, "/s"},
                                   odtest::SaverEnv(X.Display(), Temp, {{"ONDARIS_STATS", "1"}}),
                                   "/dev/null", errFile.empty() ? Dir / "saver.err" : errFile);
    Started.Add(pid);
    return pid;
  }

  // The fitted scene and mask as odpack renders them.
  void Expected(TBitmap& scene, TBitmap& mask) {
    ASSERT_EQ(odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", "1280x1024",
                                  "--frames", "0", "-o", Dir / "scene.png"})
                  .ExitCode,
              0);
    ASSERT_EQ(odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", "1280x1024",
                                  "--layer", "mask", "-o", Dir / "mask.png"})
                  .ExitCode,
              0);
    scene = LoadPNG(Dir / "scene.png");
    mask = LoadPNG(Dir / "mask.png");
  }

  // The rows above 200 are left out: the greeting page appears there after 5 s, which a slow
  // start could reach before the first comparison.
  static bool DryPixelsMatch(const TBitmap& screen, const TBitmap& scene, const TBitmap& mask) {
    if (screen.Width() != scene.Width() || screen.Height() != scene.Height()) return false;
    for (int y = 200; y < scene.Height(); ++y)
      for (int x = 0; x < scene.Width(); ++x)
        if (MaskLevel(mask.Pixel(x, y)) == 0 && screen.Pixel(x, y) != scene.Pixel(x, y))
          return false;
    return true;
  }

  // Waits until the saver shows the scene (before the first page).
  void WaitForScene() {
    TBitmap scene, mask;
    Expected(scene, mask);
    ASSERT_TRUE(odtest::WaitFor([&] { return DryPixelsMatch(X.Capture(), scene, mask); }, 30))
        << "the fitted scene never showed";
  }

  bool Running(int pid) { return odtest::WaitProcess(pid, 0) == -1; }
  bool StaysRunning(int pid, double seconds) { return odtest::WaitProcess(pid, seconds) == -1; }

  bool PackageAndPageFilesGone() const { return odtest::OnlyTheLockFileLeft(Private); }

  odtest::TXvfb X;
  odtest::TTempDir Dir;
  std::string Temp, Private;
  odtest::TStartedProcesses Started;
};

} // namespace

TEST_F(SaverRunTest, ShowsTheFittedSceneWithMovingWaterThenThePage) {
  int pid = Start(Dir / "saver");
  WaitForScene();
  TBitmap mask = LoadPNG(Dir / "mask.png");
  TBitmap first = X.Capture();
  auto waterDiffers = [&] {
    TBitmap now = X.Capture();
    int changed = 0;
    for (int y = 0; y < 1024; y += 2)
      for (int x = 0; x < 1280; x += 2)
        changed += MaskLevel(mask.Pixel(x, y)) > 0 && now.Pixel(x, y) != first.Pixel(x, y);
    return changed > 1000;
  };
  EXPECT_TRUE(odtest::WaitFor(waterDiffers, 20)) << "the water did not move";
  // After the opening hold of 5 s and the fade in of 3 s the page shows in its own colour.
  auto pageShows = [&] {
    TBitmap now = X.Capture();
    int yellow = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 1280; ++x)
        yellow += now.Pixel(x, y) == PageColour;
    return yellow > 500;
  };
  EXPECT_TRUE(odtest::WaitFor(pageShows, 40)) << "the first page never showed";
  EXPECT_TRUE(Running(pid));
  X.XDoTool({"key", "space"});
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_TRUE(PackageAndPageFilesGone());
  // ONDARIS_STATS: when the first frame came, then the frames and their rate.
  const std::string err = odtest::ReadFile(Dir / "saver.err");
  EXPECT_TRUE(std::regex_search(err, std::regex("ondaris: first frame [0-9]+ ms after start\n")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex("ondaris: [0-9]+ frames in [0-9.]+ seconds: [0-9.]+ frames per second\n")))
      << err;
  // The slowest whole second, paced at 60 frames a second: a second's count, not the run's.
  std::smatch slowest;
  ASSERT_TRUE(std::regex_search(
      err, slowest, std::regex("ondaris: the slowest whole second had ([0-9]+) frames\n")))
      << err;
  EXPECT_LE(std::stoi(slowest[1].str()), 65) << err;
  // The frames went to the X server from the shared pictures, a few puts each.
  std::smatch puts;
  ASSERT_TRUE(std::regex_search(
      err, puts, std::regex("ondaris: [0-9]+ puts to the X server, ([0-9.]+) per frame\n")))
      << err;
  EXPECT_LE(std::stod(puts[1].str()), 8.0) << err;
}

TEST_F(SaverRunTest, MouseMovementFollowsTheExitRules) {
  X.XDoTool({"mousemove", "640", "512"});
  int pid = Start(Dir / "saver");
  WaitForScene();
  const int far[5][2] = {{100, 100}, {900, 800}, {50, 700}, {1200, 40}, {300, 300}};
  for (auto& p : far) {
    X.XDoTool({"mousemove", std::to_string(p[0]), std::to_string(p[1])});
    ASSERT_TRUE(StaysRunning(pid, 0.3)) << "closed on an ignored move";
  }
  X.XDoTool({"mousemove", "600", "600"}); // the sixth records the position
  ASSERT_TRUE(StaysRunning(pid, 0.5));
  X.XDoTool({"mousemove", "602", "598"}); // 2 pixels away
  ASSERT_TRUE(StaysRunning(pid, 0.5));
  X.XDoTool({"mousemove", "605", "598"}); // 3 pixels from the previous one
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_TRUE(PackageAndPageFilesGone());
}

TEST_F(SaverRunTest, AClickCloses) {
  int pid = Start(Dir / "saver");
  WaitForScene();
  X.XDoTool({"click", "1"});
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

TEST_F(SaverRunTest, ASecondStartEndsAtOnce) {
  int first = Start(Dir / "saver");
  WaitForScene();
  int second = Start(Dir / "saver", Dir / "second.err");
  EXPECT_EQ(odtest::WaitProcess(second, 10), 0);
  EXPECT_EQ(odtest::ReadFile(Dir / "second.err"), "");
  EXPECT_TRUE(Running(first));
  X.XDoTool({"key", "Escape"});
  EXPECT_EQ(odtest::WaitProcess(first, 20), 0);
}

TEST_F(SaverRunTest, ADamagedProjectShowsTheErrorAndClosesOnAKey) {
  odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
  Bundle(Dir / "bad.odp", Dir / "bad-saver");
  int pid = Start(Dir / "bad-saver");
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        return odtest::ReadFile(Dir / "saver.err").find("Incorrect Project File!") !=
               std::string::npos;
      },
      30));
  // The error box, drawn in the dialog face colour, stands above the black window and holds
  // the keyboard; it answers as the run does: the first key dismisses it and ends the run.
  auto boxPixels = [&] {
    const TBitmap screen = X.Capture();
    int n = 0;
    for (int y = 0; y < screen.Height(); y += 2)
      for (int x = 0; x < screen.Width(); x += 2)
        n += screen.Pixel(x, y) == 0x00ECE9D8;
    return n;
  };
  ASSERT_TRUE(odtest::WaitFor([&] { return boxPixels() > 1000; }, 30)) << "no error box";
  X.XDoTool({"key", "Return"});
  EXPECT_NE(odtest::WaitProcess(pid, 20), -1) << "the key did not end the run";
  EXPECT_TRUE(odtest::WaitFor([&] { return X.MappedWindowCount() == 0; }, 20));
  EXPECT_TRUE(PackageAndPageFilesGone());
}

// A project with hostile values (amplitudes at the ends of 32 bits, the widest scatter and
// rain streaks of 2^31-1 tenths) runs: frames keep coming and a key still ends it.
TEST_F(SaverRunTest, HostileWaveAndRainValuesRunAndStillEndOnAKey) {
  TProjectFileContent content =
      odtest::ProjectContent(odtest::PatternPicture(320, 240), odtest::HalfWaterMask(320, 240));
  content.Waves[0] = TWaveParam{INT32_MAX, 12, 7, 1, 1, 1, 1, 0, 360, INT32_MAX, 0};
  content.Waves[1] = TWaveParam{INT32_MIN, 6, 5, 0, 1, 1, 0, 0, 180, 0, 0};
  content.Weather = TWeatherParam{2, 1000, 10, INT32_MIN, INT32_MAX, 0};
  odtest::WriteFile(Dir / "hostile.odp", BuildProjectFile(content));
  Bundle(Dir / "hostile.odp", Dir / "hostile-saver");
  int pid = Start(Dir / "hostile-saver");
  // The streaks' dark upper parts cross the screen (their light ends lie far below it):
  // frames are being drawn.
  auto rainShows = [&] {
    TBitmap now = X.Capture();
    int grey = 0;
    for (int y = 0; y < now.Height(); y += 2)
      for (int x = 0; x < now.Width(); ++x) {
        const uint32_t p = now.Pixel(x, y);
        grey += p == 0x009E9E9E || p == 0x00A7A7A7 || p == 0x00C3C3C3;
      }
    return grey > 200;
  };
  ASSERT_TRUE(odtest::WaitFor(rainShows, 30)) << odtest::ReadFile(Dir / "saver.err");
  EXPECT_TRUE(Running(pid));
  X.XDoTool({"key", "space"});
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_TRUE(PackageAndPageFilesGone());
}

// The X server going away mid-run (a crash, or the session ending) ends the run through the
// same clean-up as a close: no package or page files are left.
TEST_F(SaverRunTest, ALostDisplayLeavesNoFiles) {
  int pid = Start(Dir / "saver");
  WaitForScene();
  ASSERT_FALSE(odtest::CopyFolders(Private).empty());
  X.KillServer();
  EXPECT_NE(odtest::WaitProcess(pid, 20), -1) << "the run did not end";
  EXPECT_TRUE(PackageAndPageFilesGone());
}
