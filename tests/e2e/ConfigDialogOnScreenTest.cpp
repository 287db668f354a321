// The configuration dialog of a real saver under its own X server, worked with real input.
#include "GreetingPages.h"
#include "ImageFiles.h"
#include "Project.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

constexpr int ClientW = 397, ClientH = 273;
// Client points of the controls.
struct TPoint {
  int X, Y;
};
constexpr TPoint OkButton{344, 219}, CancelButton{344, 250}, MusicBox{312, 80},
    AutoPreviewBox{312, 110}, ResetButton{343, 59}, Credit{150, 246}, Neutral{350, 160},
    GrooveRightOfThumbAt10{360, 40};
// The preview picture and its shadow in client coordinates.
constexpr int PreviewX = 18, PreviewY = 19, PreviewW = 260, PreviewH = 195;

class ConfigDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    TProjectFileContent content =
        odtest::ProjectContent(odtest::PatternPicture(320, 240), odtest::HalfWaterMask(320, 240));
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
    odtest::WriteFile(Dir / "bin/xdg-open",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OPENED_FILE\"\n");
    ::chmod((Dir / "bin/xdg-open").c_str(), 0700);
  }

  // unchecked: odpack packs the project without loading it first (a damaged one).
  void Bundle(const std::string& project, const std::string& out, bool unchecked = false) {
    std::vector<std::string> argv{ODPACK_BIN,  "bundle",      "--engine",    ONDARIS_BIN,
                                  "--project", project,       "--greetings", Dir / "g.odg",
                                  "--tune",    Dir / "t.mid", "-o",          out};
    if (unchecked) argv.insert(argv.begin() + 2, "--unchecked");
    auto r = odtest::RunProcess(argv);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }

  odtest::TEnvChanges Env(odtest::TEnvChanges extra = {}) const {
    const char* path = std::getenv("PATH");
    odtest::TEnvChanges env =
        odtest::SaverEnv(X.Display(), Temp,
                         {{"PATH", Dir / "bin" + ":" + (path ? path : "/usr/bin:/bin")},
                          {"OPENED_FILE", Dir / "opened"}});
    for (auto& [k, v] : extra)
      env[k] = v;
    return env;
  }

  // Starts the saver's dialog and waits until it shows; runAs goes before the command.
  int Open(const std::string& saver = "", const odtest::TEnvChanges& extra = {},
           const std::vector<std::string>& runAs = {}) {
    std::vector<std::string> argv = runAs;
    argv.insert(argv.end(), {saver.empty() ? Saver : saver, "/c"});
    int pid = odtest::StartProcess(argv, Env(extra), "/dev/null", Dir / "err");
    Started.Add(pid);
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          Window = FindDialog();
          return Window != 0 && Showing();
        },
        30))
        << "the dialog never showed: " << odtest::ReadFile(Dir / "err");
    Where = X.Geometry(Window);
    return pid;
  }

  // The dialog's window: a top-level one, or under a window manager one inside its frame.
  unsigned long FindDialog() const {
    if (unsigned long w = X.FindWindow("Configuration")) return w;
    if (!WindowManager) return 0;
    const odtest::TProcessResult r = odtest::RunProcess(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Configuration$"},
        {{"DISPLAY", X.Display()}});
    return r.ExitCode == 0 ? std::stoul(r.Out) : 0;
  }

  // Starts openbox on the test's display and waits until it manages windows.
  void StartWindowManager() {
    ASSERT_EQ(::mkdir((Dir / "wm").c_str(), 0700), 0);
    Started.Add(odtest::StartProcess({"/usr/bin/openbox"},
                                     {{"DISPLAY", X.Display()}, {"HOME", Dir / "wm"}}, "/dev/null",
                                     Dir / "wm.err"));
    WindowManager = true;
    ASSERT_TRUE(odtest::WaitFor(
        [&] {
          return Xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                 std::string::npos;
        },
        30))
        << odtest::ReadFile(Dir / "wm.err");
  }
  std::string Xprop(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xprop");
    return odtest::RunProcess(args, {{"DISPLAY", X.Display()}}).Out;
  }

  // The first stripe rows are on the screen where the window is.
  bool Showing() {
    odtest::TXvfb::TGeometry g = X.Geometry(Window);
    if (g.Width != ClientW) return false;
    TBitmap screen = X.Capture();
    return screen.Pixel(g.X + 2, g.Y) == 0x00ECE9D8 && screen.Pixel(g.X + 2, g.Y + 2) == 0x00FFFCEB;
  }

  void Click(TPoint p) {
    X.XDoTool({"mousemove", std::to_string(Where.X + p.X), std::to_string(Where.Y + p.Y)});
    X.XDoTool({"click", "1"});
  }
  void Keys(const std::vector<std::string>& keys) {
    X.XDoTool(
        {"mousemove", std::to_string(Where.X + Neutral.X), std::to_string(Where.Y + Neutral.Y)});
    for (const std::string& k : keys)
      X.XDoTool({"key", k});
  }

  // The client area as now on the screen.
  TBitmap Client() {
    TBitmap screen = X.Capture(), out(ClientW, ClientH);
    for (int y = 0; y < ClientH; ++y)
      for (int x = 0; x < ClientW; ++x)
        out.SetPixel(x, y, screen.Pixel(Where.X + x, Where.Y + y));
    return out;
  }

  TBitmap Preview(const TBitmap& client) {
    TBitmap out(PreviewW, PreviewH);
    for (int y = 0; y < PreviewH; ++y)
      for (int x = 0; x < PreviewW; ++x)
        out.SetPixel(x, y, client.Pixel(PreviewX + x, PreviewY + y));
    return out;
  }

  std::string Settings() const { return odtest::Exists(Ini) ? odtest::ReadFile(Ini) : "(none)"; }

  odtest::TXvfb X{1024, 768};
  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver", Ini = Dir / "saver.ini";
  std::string Temp;
  odtest::TStartedProcesses Started;
  bool WindowManager = false;
  unsigned long Window = 0;
  odtest::TXvfb::TGeometry Where;
};

} // namespace

TEST_F(ConfigDialogTest, ShowsTheStripesThePreviewWithItsShadowAndTheStillScene) {
  int pid = Open();
  EXPECT_EQ(Where.Width, ClientW);
  EXPECT_EQ(Where.Height, ClientH);
  EXPECT_EQ(Where.X, (1024 - ClientW) / 2); // centred on the screen
  EXPECT_EQ(Where.Y, (768 - ClientH) / 2);
  // Not resizable; a window manager is asked for moving and closing only, and a title with its
  // menu.
  odtest::TXvfb::TGeometry least, most;
  ASSERT_TRUE(X.SizeLimits(Window, least, most));
  EXPECT_EQ(least.Width, ClientW);
  EXPECT_EQ(most.Width, ClientW);
  EXPECT_EQ(least.Height, ClientH);
  EXPECT_EQ(most.Height, ClientH);
  const std::vector<long> motif = X.Property(Window, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_EQ(motif[1], 4 | 32);     // move, close
  EXPECT_EQ(motif[2], 2 | 8 | 16); // border, title, menu: no minimise or maximise box

  TBitmap client;
  TProject project;
  project.LoadFromFile(Dir / "p.odp");
  const TBitmap still = StretchNearest(project.Scene(), PreviewW, PreviewH);
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        client = Client();
        return Preview(client) == still;
      },
      20))
      << "the still scene is not in the preview";
  const uint32_t stripes[4] = {0x00ECE9D8, 0x00F3F0DF, 0x00FFFCEB, 0x00F3F0DF};
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(client.Pixel(3, y), stripes[y % 4]) << y;
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(client.Pixel(ClientW - 1, y), stripes[y % 4]) << y; // the last column
  for (int y = 150; y < 160; ++y)
    EXPECT_EQ(client.Pixel(350, y), stripes[y % 4]) << y;
  // The preview's frame, and its shadow two pixels right of and below the picture.
  const uint32_t shadow = 0x00ACA899;
  EXPECT_EQ(client.Pixel(9, 11), shadow);
  EXPECT_EQ(client.Pixel(288, 225), shadow);
  for (int y = PreviewY + 2; y < PreviewY + PreviewH + 2; ++y)
    for (int x : {PreviewX + PreviewW, PreviewX + PreviewW + 1})
      EXPECT_EQ(client.Pixel(x, y), shadow) << x << "," << y;
  for (int x = PreviewX + 2; x < PreviewX + PreviewW + 2; ++x)
    for (int y : {PreviewY + PreviewH, PreviewY + PreviewH + 1})
      EXPECT_EQ(client.Pixel(x, y), shadow) << x << "," << y;
  EXPECT_EQ(client.Pixel(PreviewX + PreviewW, PreviewY),
            0x00ECE9D8u); // the shadow starts two rows down

  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_EQ(Settings(), "(none)");
}

// Under a window manager: the framed window is centred on the screen, the stripes reach the
// last column, and the manager offers neither maximising nor resizing.
TEST_F(ConfigDialogTest, UnderAWindowManagerTheFramedWindowIsCentredAndCannotBeMaximised) {
  StartWindowManager();
  int pid = Open();
  std::vector<long> frame;
  ASSERT_TRUE(odtest::WaitFor(
      [&] { return (frame = X.Property(Window, "_NET_FRAME_EXTENTS")).size() == 4; }, 20));
  const int left = static_cast<int>(frame[0]), right = static_cast<int>(frame[1]),
            top = static_cast<int>(frame[2]), bottom = static_cast<int>(frame[3]);
  EXPECT_GT(top, 0) << "no title bar";
  const int outerW = ClientW + left + right, outerH = ClientH + top + bottom;
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        Where = X.Geometry(Window);
        return std::abs(Where.X - left - (1024 - outerW) / 2) <= 1 &&
               std::abs(Where.Y - top - (768 - outerH) / 2) <= 1;
      },
      10))
      << "the frame is at " << Where.X - left << "," << Where.Y - top << ", " << outerW << " x "
      << outerH;
  const std::string actions = Xprop({"-id", std::to_string(Window), "_NET_WM_ALLOWED_ACTIONS"});
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
  for (const char* refused : {"MAXIMIZE", "RESIZE"})
    EXPECT_EQ(actions.find(refused), std::string::npos) << actions;
  const uint32_t stripes[4] = {0x00ECE9D8, 0x00F3F0DF, 0x00FFFCEB, 0x00F3F0DF};
  TBitmap client;
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        client = Client();
        for (int y = 0; y < 16; ++y)
          if (client.Pixel(ClientW - 1, y) != stripes[y % 4] ||
              client.Pixel(3, y) != stripes[y % 4])
            return false;
        return true;
      },
      10))
      << std::hex << client.Pixel(ClientW - 1, 0) << " " << client.Pixel(ClientW - 1, 2);
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

TEST_F(ConfigDialogTest, WhatOkCancelAndTheCloseRequestStore) {
  enum TEnd { Ok, Cancel, CloseRequest, Sigterm };
  struct Case {
    const char* Before; // the settings file when the dialog opens, or nullptr for none
    std::vector<TPoint> Clicks;
    TEnd End;
    const char* After;
  };
  const Case cases[] = {
      {nullptr, {}, Ok, "[Config]\r\nSpeed=100\r\nSound=1\r\n"},
      {nullptr, {MusicBox}, Ok, "[Config]\r\nSpeed=100\r\nSound=0\r\n"},
      {nullptr,
       {GrooveRightOfThumbAt10},
       Ok,
       "[Config]\r\nSpeed=120\r\nSound=1\r\n"}, // one step on
      {"[Config]\r\nSpeed=120\r\n", {ResetButton}, Ok, "[Config]\r\nSpeed=100\r\nSound=1\r\n"},
      {nullptr, {MusicBox, GrooveRightOfThumbAt10}, Cancel, nullptr},
      {nullptr, {MusicBox}, CloseRequest, nullptr},
      {"[Config]\r\nSpeed=45\r\n",
       {ResetButton, MusicBox},
       CloseRequest,
       "[Config]\r\nSpeed=45\r\n"},
      {nullptr, {MusicBox, AutoPreviewBox}, Sigterm, nullptr}, // a signal ends it as its close does
  };
  for (const Case& c : cases) {
    const int row = static_cast<int>(&c - cases);
    ::unlink(Ini.c_str());
    if (c.Before) odtest::WriteFile(Ini, c.Before);
    int pid = Open();
    EXPECT_FALSE(odtest::CopyFolders(Temp + "/ondaris/").empty())
        << row; // the package is out while it runs
    for (TPoint p : c.Clicks)
      Click(p);
    if (c.End == Ok) Click(OkButton);
    if (c.End == Cancel) Click(CancelButton);
    if (c.End == CloseRequest) X.RequestClose(Window);
    if (c.End == Sigterm) ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << row << ": " << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(Settings(), c.After ? c.After : "(none)") << row;
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Temp + "/ondaris/"))
        << row; // the package files are gone
  }
}

// A saver installed under a prefix of root's, configured by an ordinary user: OK stores the
// settings in the user's configuration folder, and the next start reads them from there.
TEST_F(ConfigDialogTest, AnInstalledSaversSettingsGoToTheUsersConfigurationFolder) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root to install the saver as root's and run it as another user";
  constexpr uid_t User = 4242;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  const std::string bin = Dir / "prefix/bin", saver = bin + "/saver", home = Dir / "home";
  for (const std::string& folder : {Dir / "prefix", bin})
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/install", "-m", "0755", Saver, saver}).ExitCode, 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  for (const std::string& folder : {home, Temp})
    ASSERT_EQ(::chown(folder.c_str(), User, User), 0);
  const std::vector<std::string> asUser{"/usr/bin/setpriv", "--reuid=4242", "--regid=4242",
                                        "--clear-groups", "--"};
  const odtest::TEnvChanges env{{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}};
  const std::string config = home + "/.config/ondaris/saver.ini";

  int pid = Open(saver, env, asUser);
  Click(MusicBox);
  Click(GrooveRightOfThumbAt10);
  Click(OkButton);
  ASSERT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_EQ(odtest::ReadFile(config), "[Config]\r\nSpeed=120\r\nSound=0\r\n");
  for (const std::string& path : {home + "/.config", home + "/.config/ondaris", config}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, User) << path;
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
  }
  EXPECT_FALSE(odtest::Exists(bin + "/saver.ini"));
  EXPECT_EQ(odtest::ReadFile(Dir / "err"), "");

  // OK at once in the next dialog stores what it read: the same settings, not the defaults.
  pid = Open(saver, env, asUser);
  Click(OkButton);
  ASSERT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_EQ(odtest::ReadFile(config), "[Config]\r\nSpeed=120\r\nSound=0\r\n");
  EXPECT_FALSE(odtest::Exists(bin + "/saver.ini"));
}

TEST_F(ConfigDialogTest, TheKeyboardReachesTheSliderAndTheCheckBoxes) {
  int pid = Open();
  // The slider has the focus: Home, then two steps right; Tab twice to "Music", Space unchecks it.
  Keys({"Home", "Right", "Right", "Up", "Tab", "Tab", "space", "Return", "Escape"});
  EXPECT_EQ(odtest::WaitProcess(pid, 1), -1) << "Enter or Escape pressed a button";
  Click(OkButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_EQ(Settings(), "[Config]\r\nSpeed=30\r\nSound=0\r\n");
}

TEST_F(ConfigDialogTest, AutoPreviewMakesThePreviewMove) {
  int pid = Open();
  const TBitmap still = Preview(Client());
  Click(AutoPreviewBox);
  int changed = 0;
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        const TBitmap now = Preview(Client());
        changed = 0;
        for (int y = PreviewH / 2; y < PreviewH; ++y)
          for (int x = 0; x < PreviewW; ++x)
            changed += now.Pixel(x, y) != still.Pixel(x, y);
        return changed > 1000;
      },
      20))
      << changed << " pixels changed";
  // The dry upper half stays as it was.
  const TBitmap now = Preview(Client());
  for (int y = 0; y < PreviewH / 2 - 8; ++y)
    for (int x = 0; x < PreviewW; ++x)
      ASSERT_EQ(now.Pixel(x, y), still.Pixel(x, y)) << x << "," << y;
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

TEST_F(ConfigDialogTest, TheCreditRunsTheOpenerWithTheAddressAndTheDialogStays) {
  int pid = Open();
  Click(Credit);
  ASSERT_TRUE(odtest::WaitFor([&] { return odtest::Exists(Dir / "opened"); }, 20));
  EXPECT_TRUE(
      odtest::WaitFor([&] { return odtest::ReadFile(Dir / "opened") == MAKER_ADDRESS "\n"; }, 10))
      << odtest::ReadFile(Dir / "opened");
  EXPECT_EQ(odtest::WaitProcess(pid, 1), -1) << "the dialog closed";
  // Without an opener on the path nothing is reported and the dialog stays too.
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  pid = Open("", {{"PATH", "/nowhere"}});
  Click(Credit);
  EXPECT_EQ(odtest::WaitProcess(pid, 1), -1);
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_EQ(Settings(), "(none)");
}

TEST_F(ConfigDialogTest, TheCreditsHintShowsInASmallWindowOfItsOwn) {
  int pid = Open();
  const int windows = X.MappedWindowCount();
  X.XDoTool({"mousemove", std::to_string(Where.X + Credit.X), std::to_string(Where.Y + Credit.Y)});
  int hintPixels = 0;
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        if (X.MappedWindowCount() <= windows) return false;
        const TBitmap screen = X.Capture();
        hintPixels = 0;
        for (int y = Where.Y + Credit.Y; y < Where.Y + Credit.Y + 80 && y < 768; ++y)
          for (int x = Where.X + Credit.X - 10; x < Where.X + Credit.X + 200; ++x)
            hintPixels += screen.Pixel(x, y) == 0x00FFFFE1;
        return hintPixels > 500;
      },
      20))
      << hintPixels;
  // It goes by itself after a while.
  EXPECT_TRUE(odtest::WaitFor([&] { return X.MappedWindowCount() == windows; }, 20));
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

TEST_F(ConfigDialogTest, ADamagedProjectIsReportedAndNothingIsWritten) {
  odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
  Bundle(Dir / "bad.odp", Dir / "bad-saver", true);
  int pid = odtest::StartProcess({Dir / "bad-saver", "/c"}, Env(), "/dev/null", Dir / "err");
  Started.Add(pid);
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        return odtest::ReadFile(Dir / "err").find("Data file corrupted.") != std::string::npos;
      },
      30));
  EXPECT_NE(odtest::ReadFile(Dir / "err").find("Error: Data file corrupted."), std::string::npos);
  // The error box, titled "Error", waits for its OK; the dialog never shows.
  EXPECT_TRUE(odtest::WaitFor([&] { return X.FindWindow("Error") != 0; }, 30)) << "no error box";
  int exitCode = -1;
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        EXPECT_EQ(X.FindWindow("Configuration"), 0u);
        X.XDoTool({"key", "Return"});
        exitCode = odtest::WaitProcess(pid, 0.5);
        return exitCode != -1;
      },
      40));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(Settings(), "(none)");
}

TEST_F(ConfigDialogTest, ThePreviewPlaysTheTuneWhileMusicIsChecked) {
  const std::string audio = Dir / "audio.raw";
  int pid = Open("", {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", audio}});
  EXPECT_EQ(odtest::WaitProcess(pid, 1), -1);
  EXPECT_FALSE(odtest::Exists(audio)); // nothing plays while the preview stands still
  Click(AutoPreviewBox);
  auto loudest = [&](std::size_t from, std::size_t to) {
    const std::string a = odtest::ReadFile(audio);
    int most = 0;
    for (std::size_t i = from & ~std::size_t{1}; i + 1 < std::min(a.size(), to); i += 2)
      most = std::max(most, std::abs(static_cast<int16_t>(static_cast<uint8_t>(a[i]) |
                                                          static_cast<uint8_t>(a[i + 1]) << 8)));
    return most;
  };
  EXPECT_TRUE(
      odtest::WaitFor([&] { return odtest::Exists(audio) && loudest(0, SIZE_MAX) > 300; }, 20))
      << "no tune";
  Click(MusicBox); // unchecked while the preview runs: silence from here on
  const long stoppedAt = odtest::FileSize(audio);
  const std::size_t later = static_cast<std::size_t>(stoppedAt) + 44100 * 4 / 2; // half a second on
  ASSERT_TRUE(odtest::WaitFor(
      [&] { return odtest::FileSize(audio) > static_cast<long>(later + 44100 * 4); }, 20));
  EXPECT_LT(loudest(later, SIZE_MAX), 50);
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

namespace {
// User and system time of a process so far, in seconds.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
} // namespace

TEST_F(ConfigDialogTest, TheRunningPreviewOfALargeProjectKeepsNoCoreBusy) {
  // The demo: a 1024 x 768 lake with snow and its tune; every frame is computed at that size.
  int pid = Open(ONDARIS_DEMO_BIN);
  const TBitmap shown = Client();
  SavePNG(CONFIG_SCREENSHOT_FILE, shown); // the README's picture of the dialog
  const TBitmap still = Preview(shown);
  Click(AutoPreviewBox);
  ASSERT_TRUE(odtest::WaitFor([&] { return Preview(Client()) != still; }, 20))
      << "the preview does not run";
  const auto start = std::chrono::steady_clock::now();
  const double before = CpuSeconds(pid);
  EXPECT_EQ(odtest::WaitProcess(pid, 10), -1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double share = (CpuSeconds(pid) - before) / seconds;
  std::printf("the running preview of a 1024 x 768 project used %.1f %% of one core over %.1f s\n",
              share * 100, seconds);
  RecordProperty("PreviewCpuPercent", std::to_string(share * 100));
  EXPECT_LT(share, 0.25);
  Click(CancelButton);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
}
