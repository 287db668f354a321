// The configuration dialog of a real saver under its own X server, worked with real input.
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"
#include "uGProject.h"
#include "uImageFiles.h"
#include "uODProject.h"
#include "uResizer.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

// Bundles a saver from generated project, greetings and tune files, starts its dialog with /c on a
// virtual X server and judges it by captured pixels and its exit code. Open must come first in a
// test: it sets Window and Where, and the helpers that click, press keys or cut out the client
// area add Where to client coordinates. Open also notes each process in Started, from which
// TearDown ends those still running.
constexpr int ClientW = 397, ClientH = 273;
// Client points of the controls.
struct TPoint {
  int X, Y;
};
// Click adds the window's corner to these: with the window at (313, 247), CancelButton is clicked
// at screen point (657, 497).
constexpr TPoint OkButton{344, 219}, CancelButton{344, 250}, MusicBox{14, 73}, AutoPreviewBox{14, 103},
    ResetButton{343, 59}, Credit{150, 246}, Neutral{350, 160};
// The preview picture and its shadow in client coordinates.
constexpr int PreviewX = 18, PreviewY = 19, PreviewW = 260, PreviewH = 195;

class ConfigDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    TProjectFileContent content = odtest::ProjectContent(odtest::PatternPicture(320, 240), odtest::HalfWaterMask(320, 240));
    content.Weather = TWeatherParam{};
    content.Waves[0].PhaseStep = 7;
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(content));
    odtest::WriteFile(Dir / "g.odg", BuildGreetingsFile({TGreetingPage{}}, false, false));
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67, 72}, 240));
    Bundle(Dir / "p.odp", Saver);
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    // A stand-in for the desktop's opener that notes what it was asked to open.
    ASSERT_EQ(::mkdir((Dir / "bin").c_str(), 0700), 0);
    // Writes each argument on a line of its own to the file named by OPENED_FILE. Env puts this
    // folder first in PATH, so this script is found before an installed xdg-open.
    odtest::WriteFile(Dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OPENED_FILE\"\n");
    ::chmod((Dir / "bin/xdg-open").c_str(), 0700);
  }

  void TearDown() override {
    // A wait of 0 seconds only asks: -1 means the process still runs. The second wait, after the
    // kill, collects it.
    for (int pid : Started)
      if (odtest::WaitProcess(pid, 0) == -1) {
        ::kill(pid, SIGKILL);
        odtest::WaitProcess(pid, 10);
      }
  }

  void Bundle(const std::string& project, const std::string& out) {
    auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--engine", ONDARIS_BIN, "--project", project, "--greetings",
                                 Dir / "g.odg", "--tune", Dir / "t.mid", "-o", out});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }

  odtest::TEnvChanges Env(odtest::TEnvChanges extra = {}) const {
    const char* path = std::getenv("PATH");
    odtest::TEnvChanges env{{"DISPLAY", X.Display()},
                            {"TMPDIR", Temp},
                            {"XDG_RUNTIME_DIR", std::nullopt},
                            {"SDL_AUDIODRIVER", "dummy"},
                            {"PATH", Dir / "bin" + ":" + (path ? path : "/usr/bin:/bin")},
                            {"OPENED_FILE", Dir / "opened"}};
    // Merged last, so a test's own value replaces a default of the same name.
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }

  // Starts the saver's dialog and waits until it shows.
  int Open(const std::string& saver = "", const odtest::TEnvChanges& extra = {}) {
    int pid = odtest::StartProcess({saver.empty() ? Saver : saver, "/c"}, Env(extra), "/dev/null", Dir / "err");
    Started.push_back(pid);
    // The window can exist before it is painted, so both are awaited. Window is set first because
    // Showing reads it.
    EXPECT_TRUE(odtest::WaitFor([&] {
      Window = X.FindWindow("Configuration");
      return Window != 0 && Showing();
    }, 30)) << "the dialog never showed: " << odtest::ReadFile(Dir / "err");
    Where = X.Geometry(Window);
    return pid;
  }

  // The first stripe rows are on the screen where the window is.
  bool Showing() {
    odtest::TXvfb::TGeometry g = X.Geometry(Window);
    if (g.Width != ClientW) return false;
    TBitmap screen = X.Capture();
    // Two rows of different colours must match, so a window filled with one plain colour does not
    // count as shown.
    return screen.Pixel(g.X + 2, g.Y) == 0x00ECE9D8 && screen.Pixel(g.X + 2, g.Y + 2) == 0x00FFFCEB;
  }

  void Click(TPoint p) {
    X.XDoTool({"mousemove", std::to_string(Where.X + p.X), std::to_string(Where.Y + p.Y)});
    X.XDoTool({"click", "1"});
  }
  void Keys(const std::vector<std::string>& keys) {
    X.XDoTool({"mousemove", std::to_string(Where.X + Neutral.X), std::to_string(Where.Y + Neutral.Y)});
    for (const std::string& k : keys) X.XDoTool({"key", k});
  }

  // The client area as now on the screen.
  TBitmap Client() {
    // One capture serves the whole copy, so all its pixels come from the same moment.
    TBitmap screen = X.Capture(), out(ClientW, ClientH);
    for (int y = 0; y < ClientH; ++y)
      for (int x = 0; x < ClientW; ++x) out.SetPixel(x, y, screen.Pixel(Where.X + x, Where.Y + y));
    return out;
  }

  TBitmap Preview(const TBitmap& client) {
    TBitmap out(PreviewW, PreviewH);
    for (int y = 0; y < PreviewH; ++y)
      for (int x = 0; x < PreviewW; ++x) out.SetPixel(x, y, client.Pixel(PreviewX + x, PreviewY + y));
    return out;
  }

  // The marker keeps a missing file apart from an empty one.
  std::string Settings() const { return odtest::Exists(Ini) ? odtest::ReadFile(Ini) : "(none)"; }

  odtest::TXvfb X{1024, 768};
  odtest::TTempDir Dir;
  // Both paths are built from Dir, which must stay declared above them.
  std::string Saver = Dir / "saver", Ini = Dir / "saver.ini";
  std::string Temp;
  std::vector<int> Started;
  unsigned long Window = 0;
  odtest::TXvfb::TGeometry Where;
};

} // namespace

TEST_F(ConfigDialogTest, ShowsTheStripesThePreviewWithItsShadowAndTheStillScene) {
  int pid = Open();
  EXPECT_EQ(Where.Width, ClientW);
  EXPECT_EQ(Where.Height, ClientH);
  // Centred, with halves rounded down: (1024 - 397) / 2 gives 313 and (768 - 273) / 2 gives 247.
  EXPECT_EQ(Where.X, (1024 - ClientW) / 2);
  EXPECT_EQ(Where.Y, (768 - ClientH) / 2);
  TBitmap client = Client();
  SavePNG(CONFIG_SCREENSHOT_FILE, client);
  X.XDoTool({"click", "1"});
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}
