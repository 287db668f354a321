// The real saver on a Wayland compositor of its own (sway, headless): the full-screen run on
// one and two outputs, started by an idle watcher, the dialog, the modes that need an X11
// window, the choice between Wayland and X11, and a compositor that goes away.
#include "CageSession.h"
#include "GreetingPages.h"
#include "ImageFiles.h"
#include "MaskCode.h"
#include "Project.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "SwaySession.h"
#include "TestSupport.h"
#include "WestonSession.h"
#include "XvfbSession.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

// A saver made from small fixtures, and what it should show; the compositor is each test's.
class WaylandSaver : public ::testing::Test {
protected:
  void MakeSaver() {
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(odtest::MovingWaterContent()));
    odtest::WriteFile(Dir / "g.odg",
                      BuildGreetingsFile({}, false, false)); // no pages: the scene alone
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 240));
    auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    Private = Temp + "/ondaris/";
  }

  int Start(const std::vector<std::string>& args, const odtest::TEnvChanges& env) {
    std::vector<std::string> argv{Saver};
    argv.insert(argv.end(), args.begin(), args.end());
    // Runs of one test share this error file, which the assertions print when something goes
    // wrong.
    const int pid = odtest::StartProcess(argv, env, "/dev/null", Dir / "err");
    Started.Add(pid);
    return pid;
  }

  struct TFitted {
    TBitmap Scene, Mask;
  };
  // The scene and mask fitted to w x h, as odpack renders them.
  TFitted Fitted(int w, int h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_EQ(odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", size, "--frames",
                                  "0", "-o", Dir / ("scene" + size + ".png")})
                  .ExitCode,
              0);
    EXPECT_EQ(odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", size, "--layer",
                                  "mask", "-o", Dir / ("mask" + size + ".png")})
                  .ExitCode,
              0);
    return {LoadPNG(Dir / ("scene" + size + ".png")), LoadPNG(Dir / ("mask" + size + ".png"))};
  }

  // Whether the picture is the fitted scene, its dry pixels exactly (at (x, y) of it).
  static bool ShowsScene(const TBitmap& screen, const TFitted& f, int atX = 0, int atY = 0) {
    if (atX == 0 && atY == 0 &&
        (screen.Width() != f.Scene.Width() || screen.Height() != f.Scene.Height()))
      return false;
    if (screen.Width() < atX + f.Scene.Width() || screen.Height() < atY + f.Scene.Height())
      return false;
    for (int y = 0; y < f.Scene.Height(); ++y)
      for (int x = 0; x < f.Scene.Width(); ++x)
        if (MaskLevel(f.Mask.Pixel(x, y)) == 0 &&
            screen.Pixel(atX + x, atY + y) != f.Scene.Pixel(x, y))
          return false;
    return true;
  }
  bool Running(int pid) { return odtest::WaitProcess(pid, 0) == -1; }

  odtest::TTempDir Dir;
  // Built from Dir, so Dir has to stay declared above it.
  std::string Saver = Dir / "saver";
  std::string Temp, Private;
  // Declared last and so destroyed first, while the folder and the compositor still exist.
  odtest::TStartedProcesses Started;
};

class WaylandTest : public WaylandSaver {
protected:
  void SetUp() override {
    // Where the compositor cannot run at all, the tests say why and skip; where it can, it
    // must start.
    if (const std::string why = odtest::TSway::CannotRun(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(Sway.Ready()) << Sway.Error();
    MakeSaver();
  }

  // The saver's environment on the compositor; extra adds or overrides.
  odtest::TEnvChanges Env(const odtest::TEnvChanges& extra = {}) const {
    odtest::TEnvChanges env = odtest::SaverEnv("", Temp, Sway.Env());
    for (auto& [k, v] : extra)
      env[k] = v;
    return env;
  }

  // Whether the water of the output changes from what it shows now.
  bool WaterMoves(const TFitted& f, const std::string& output = "") {
    return WaterMoves(Sway, f, output);
  }
  static bool WaterMoves(const odtest::TSway& sway, const TFitted& f, const std::string& output) {
    const TBitmap first = sway.Capture(output);
    return odtest::WaitFor(
        [&] {
          const TBitmap now = sway.Capture(output);
          if (now.Width() != first.Width() || now.Height() != first.Height()) return false;
          int changed = 0;
          for (int y = 0; y < f.Scene.Height(); y += 2)
            for (int x = 0; x < f.Scene.Width(); x += 2)
              changed += MaskLevel(f.Mask.Pixel(x, y)) > 0 && now.Pixel(x, y) != first.Pixel(x, y);
          return changed > 500;
        },
        20);
  }
  bool WaitForScene(const TFitted& f, const std::string& output = "") {
    return WaitForScene(Sway, f, output);
  }
  static bool WaitForScene(const odtest::TSway& sway, const TFitted& f, const std::string& output) {
    return odtest::WaitFor([&] { return ShowsScene(sway.Capture(output), f); }, 30);
  }
  // Types the key until the process ends (a key typed before its window has the keyboard is
  // no one's), with time between the tries for the keyboard to come and go; returns its exit
  // code, -1 when it did not end.
  int KeyUntilEnded(int pid, const std::string& key = "space") {
    int code = -1;
    odtest::WaitFor(
        [&] {
          Sway.Key(key);
          code = odtest::WaitProcess(pid, 2);
          return code != -1;
        },
        30);
    return code;
  }
  odtest::TSway Sway;
};

} // namespace

TEST_F(WaylandTest, TheRunShowsTheFittedSceneWithMovingWaterAndAKeyEndsIt) {
  const TFitted fitted = Fitted(1280, 720);
  const int pid = Start({"/s"}, Env({{"ONDARIS_STATS", "1"}}));
  ASSERT_TRUE(WaitForScene(fitted)) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(WaterMoves(fitted)) << "the water stands still";
  // Proves that the run had unpacked files, without which the check for leftovers after it would
  // pass for nothing.
  EXPECT_FALSE(odtest::CopyFolders(Private).empty());
  EXPECT_EQ(KeyUntilEnded(pid), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
  // Read after the exit, because the frame rate is reported when the run is over.
  const std::string err = odtest::ReadFile(Dir / "err");
  EXPECT_NE(err.find("frames per second"), std::string::npos) << err;
}

TEST_F(WaylandTest, PointerMovesFollowTheExitRulesAndAClickEnds) {
  const TFitted fitted = Fitted(1280, 720);
  Sway.MovePointer(640, 360);
  int pid = Start({"/s"}, Env());
  ASSERT_TRUE(WaitForScene(fitted)) << odtest::ReadFile(Dir / "err");
  // These jumps are hundreds of pixels long, far beyond the distance that ends a run later, so
  // what is tested is that the first five moves are ignored whatever their length.
  const int far[5][2] = {{100, 100}, {900, 600}, {50, 700}, {1200, 40}, {300, 300}};
  for (auto& p : far) {
    Sway.MovePointer(p[0], p[1]);
    ASSERT_EQ(odtest::WaitProcess(pid, 0.3), -1) << "closed on an ignored move";
  }
  Sway.MovePointer(600, 600); // the sixth records the position
  ASSERT_EQ(odtest::WaitProcess(pid, 0.5), -1);
  // Both axes change by 2 here and the run goes on; the next move changes x by 3 and leaves y
  // alone, which is enough to end it.
  Sway.MovePointer(602, 598); // 2 pixels away
  ASSERT_EQ(odtest::WaitProcess(pid, 0.5), -1);
  Sway.MovePointer(605, 598); // 3 pixels from the previous one
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));

  // A new run for the click. The first must have ended by now, as a start beside a running saver
  // would end at once.
  pid = Start({"/s"}, Env());
  ASSERT_TRUE(WaitForScene(fitted)) << odtest::ReadFile(Dir / "err");
  Sway.Click();
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

TEST_F(WaylandTest, TwoOutputsEachShowTheirOwnFittedSceneAndInputOnEitherEndsIt) {
  const std::string second = "HEADLESS-2";
  const TFitted wide = Fitted(1280, 720), small = Fitted(800, 600);
  const struct {
    const char* Name;
    std::function<void(odtest::TSway&)> Input;
  } cases[] = {
      {"a key on the first",
       [](odtest::TSway& s) {
         s.Message({"focus", "output", "HEADLESS-1"});
         s.Key("space");
       }},
      {"a key on the second",
       [&](odtest::TSway& s) {
         s.Message({"focus", "output", second});
         s.Key("Return");
       }},
      {"a click on the first",
       [](odtest::TSway& s) {
         s.MovePointer(640, 360);
         s.Click();
       }},
      {"a click on the second",
       [](odtest::TSway& s) {
         s.MovePointer(1680, 300);
         s.Click();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A compositor of its own for each: a keyboard that typed and went stays the seat's last
    // one, and the display system fails on a window started then.
    odtest::TSway sway;
    ASSERT_TRUE(sway.Ready()) << sway.Error();
    ASSERT_EQ(sway.AddOutput(800, 600), second);
    const int pid = Start({"/s"}, odtest::SaverEnv("", Temp, sway.Env()));
    ASSERT_TRUE(WaitForScene(sway, wide, "HEADLESS-1")) << odtest::ReadFile(Dir / "err");
    ASSERT_TRUE(WaitForScene(sway, small, second)) << odtest::ReadFile(Dir / "err");
    if (&c == cases) {
      EXPECT_TRUE(WaterMoves(sway, small, second)) << "the second output's water stands still";
    }
    int code = -1;
    odtest::WaitFor(
        [&] {
          c.Input(sway);
          code = odtest::WaitProcess(pid, 0.5);
          return code != -1;
        },
        30);
    EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "err");
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
  }
}

// The idle watcher as the trigger, as a desktop would set it up: the saver comes after two
// seconds without input and goes on a key.
TEST_F(WaylandTest, AnIdleWatcherStartsTheRunAfterTwoIdleSecondsAndAKeyEndsIt) {
  const std::string saver = Sway.Home() + "/saver";
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/cp", Saver, saver}).ExitCode, 0);
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/chown", Sway.User(), saver}).ExitCode, 0);
  const TFitted fitted = Fitted(1280, 720);
  const std::string privateFolder = Sway.RuntimeDir() + "/ondaris/"; // the session's private folder
  const auto start = std::chrono::steady_clock::now();
  const int idle =
      odtest::StartProcess(Sway.As({"/usr/bin/swayidle", "-w", "timeout", "2", saver + " /s"}), {},
                           "/dev/null", Dir / "idle.err");
  Started.Add(idle);
  ASSERT_TRUE(odtest::WaitFor([&] { return !odtest::CopyFolders(privateFolder).empty(); }, 30))
      << odtest::ReadFile(Dir / "idle.err");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900))
      << "started before the idle time";
  ASSERT_TRUE(WaitForScene(fitted));
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        Sway.Key("space");
        return odtest::WaitFor([&] { return odtest::CopyFolders(privateFolder).empty(); }, 0.5);
      },
      30))
      << "the key did not end the run";
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(privateFolder));
  EXPECT_NE(
      odtest::RunProcess({"/usr/bin/pgrep", "-u", Sway.User(), "-f", "^" + saver + " /s"}).ExitCode,
      0)
      << "the saver still runs";
}

TEST_F(WaylandTest, TheDialogShowsAtItsSizeItsHintAndOpenerOnTheCreditAndStoresOnOkOnly) {
  constexpr int ClientW = 397, ClientH = 273;
  constexpr int OkX = 344, OkY = 219, CancelX = 344, CancelY = 250, CreditX = 150, CreditY = 246;
  constexpr int PreviewX = 18, PreviewY = 19, PreviewW = 260, PreviewH = 195;
  TProject project;
  project.LoadFromFile(Dir / "p.odp");
  const TBitmap still = StretchNearest(project.Scene(), PreviewW, PreviewH);
  const std::string ini = Dir / "saver.ini";
  // A stand-in for the desktop's opener that notes what it was asked to open.
  ASSERT_EQ(::mkdir((Dir / "bin").c_str(), 0700), 0);
  odtest::WriteFile(Dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OPENED_FILE\"\n");
  ::chmod((Dir / "bin/xdg-open").c_str(), 0700);
  const struct {
    const char* Name;
    bool Hint;
    int X, Y; // the button that ends it
    const char* After;
  } cases[] = {
      {"OK", true, OkX, OkY, "[Config]\r\nSpeed=100\r\nSound=1\r\n"},
      {"Cancel", false, CancelX, CancelY, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(ini.c_str());
    const int pid =
        Start({"/c"}, Env({{"PATH", Dir / "bin:/usr/bin:/bin"}, {"OPENED_FILE", Dir / "opened"}}));
    odtest::TSway::TGeometry where;
    ASSERT_TRUE(odtest::WaitFor([&] { return Sway.FindWindow("Configuration", where); }, 30))
        << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(where.Width, ClientW);
    EXPECT_EQ(where.Height, ClientH);
    auto client = [&] {
      const TBitmap screen = Sway.Capture();
      TBitmap out(ClientW, ClientH);
      if (screen.Width() < where.X + ClientW || screen.Height() < where.Y + ClientH) return out;
      for (int y = 0; y < ClientH; ++y)
        for (int x = 0; x < ClientW; ++x)
          out.SetPixel(x, y, screen.Pixel(where.X + x, where.Y + y));
      return out;
    };
    auto preview = [&](const TBitmap& shown) {
      TBitmap out(PreviewW, PreviewH);
      for (int y = 0; y < PreviewH; ++y)
        for (int x = 0; x < PreviewW; ++x)
          out.SetPixel(x, y, shown.Pixel(PreviewX + x, PreviewY + y));
      return out;
    };
    TBitmap shown;
    ASSERT_TRUE(odtest::WaitFor(
        [&] {
          shown = client();
          return preview(shown) == still;
        },
        20))
        << "the still scene is not in the preview";
    const uint32_t stripes[4] = {0x00ECE9D8, 0x00F3F0DF, 0x00FFFCEB, 0x00F3F0DF};
    for (int y = 0; y < 16; ++y)
      EXPECT_EQ(shown.Pixel(3, y), stripes[y % 4]) << y;
    if (c.Hint) {
      Sway.MovePointer(where.X + CreditX, where.Y + CreditY);
      int hintPixels = 0;
      EXPECT_TRUE(odtest::WaitFor(
          [&] {
            const TBitmap screen = Sway.Capture();
            hintPixels = 0;
            for (int y = where.Y + CreditY; y < where.Y + CreditY + 80 && y < screen.Height(); ++y)
              for (int x = where.X + CreditX - 10;
                   x < where.X + CreditX + 200 && x < screen.Width(); ++x)
                hintPixels += screen.Pixel(x, y) == 0x00FFFFE1;
            return hintPixels > 500;
          },
          20))
          << "no hint: " << hintPixels;
      // The credit runs the desktop's opener with the address, and the dialog stays.
      Sway.Click();
      const std::string opened = Dir / "opened";
      EXPECT_TRUE(odtest::WaitFor(
          [&] { return odtest::Exists(opened) && odtest::ReadFile(opened) == MAKER_ADDRESS "\n"; },
          20))
          << "the opener was not run";
      EXPECT_EQ(odtest::WaitProcess(pid, 0.5), -1) << "the dialog closed";
    }
    Sway.MovePointer(where.X + c.X, where.Y + c.Y);
    Sway.Click();
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(odtest::Exists(ini) ? odtest::ReadFile(ini) : "(none)", c.After ? c.After : "(none)");
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
  }
}

// The error box of a damaged package stands above the dialog's place and holds the keyboard.
TEST_F(WaylandTest, TheErrorBoxShowsAndEndsOnItsKey) {
  odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
  auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                               "--project", Dir / "bad.odp", "--greetings", Dir / "g.odg", "--tune",
                               Dir / "t.mid", "-o", Saver});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const int pid = Start({"/c"}, Env());
  odtest::TSway::TGeometry where;
  ASSERT_TRUE(odtest::WaitFor([&] { return Sway.FindWindow("Error", where) && where.Focused; }, 30))
      << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        const TBitmap screen = Sway.Capture();
        return screen.Width() > where.X + 10 &&
               screen.Pixel(where.X + 10, where.Y + where.Height - 5) == 0x00ECE9D8;
      },
      20))
      << "the box is not drawn";
  EXPECT_EQ(KeyUntilEnded(pid, "Return"), 0);
  EXPECT_FALSE(odtest::Exists(Dir / "saver.ini"));
}

// Where only Wayland is, the modes that draw into an X11 window say so at once; with an X
// display beside it (as XWayland gives) they draw through X.
TEST_F(WaylandTest, ModesThatNeedAnX11WindowSaySoWhereThereIsNone) {
  const struct {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{"/p", "123"}, "/p needs an X11 window; this desktop has only Wayland"},
      {{"-window-id", "0x400001"}, "-window-id needs an X11 window; this desktop has only Wayland"},
      {{"-root"}, "-root needs an X11 window; this desktop has only Wayland"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.front());
    const auto start = std::chrono::steady_clock::now();
    const int pid = Start(c.Args, Env());
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(odtest::ReadFile(Dir / "err").find(c.Says), std::string::npos)
        << odtest::ReadFile(Dir / "err");
    EXPECT_TRUE(odtest::CopyFolders(Private).empty()) << "its files were left";
  }

  odtest::TXvfb x(640, 480);
  const unsigned long host = x.CreateWindow(0, 0, 320, 240, true);
  auto inside = [&] {
    const TBitmap screen = x.Capture();
    TBitmap out(320, 240);
    for (int y = 0; y < 240; ++y)
      for (int xx = 0; xx < 320; ++xx)
        out.SetPixel(xx, y, screen.Pixel(xx, y));
    return out;
  };
  // The preview: the still scene above its caption band, drawn once.
  const int preview = Start({"/p", std::to_string(host)}, Env({{"DISPLAY", x.Display()}}));
  EXPECT_EQ(odtest::WaitProcess(preview, 30), 0) << odtest::ReadFile(Dir / "err");
  TProject project;
  project.LoadFromFile(Dir / "p.odp");
  const TBitmap still = StretchNearest(project.Scene(), 320, 240), shown = inside();
  int same = 0;
  for (int y = 0; y < 240 - 23; ++y)
    for (int xx = 0; xx < 320; ++xx)
      same += shown.Pixel(xx, y) == still.Pixel(xx, y);
  EXPECT_EQ(same, 320 * (240 - 23)) << "the preview is not in the X11 window";
  // The window run.
  const int pid = Start({"-window-id", std::to_string(host)}, Env({{"DISPLAY", x.Display()}}));
  const TFitted fitted = Fitted(320, 240);
  EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(inside(), fitted); }, 30))
      << odtest::ReadFile(Dir / "err");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

TEST_F(WaylandTest, AnUnknownOndarisDisplayIsSaidAndEndsTheRun) {
  const int pid = Start({"/s"}, Env({{"ONDARIS_DISPLAY", "mir"}}));
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 1);
  const std::string err = odtest::ReadFile(Dir / "err");
  EXPECT_NE(err.find("ONDARIS_DISPLAY is 'mir'; it may be x11 or wayland"), std::string::npos)
      << err;
  EXPECT_TRUE(odtest::CopyFolders(Private).empty());
}

// With both displays, Wayland is the one; ONDARIS_DISPLAY and SDL_VIDEODRIVER choose X11.
TEST_F(WaylandTest, BothDisplaysPreferWaylandUnlessAnotherIsChosen) {
  odtest::TXvfb x(1280, 720);
  const TFitted fitted = Fitted(1280, 720);
  const struct {
    odtest::TEnvChanges Extra;
    bool OnWayland;
  } cases[] = {
      {{}, true},
      {{{"ONDARIS_DISPLAY", "x11"}}, false},
      {{{"SDL_VIDEODRIVER", "x11"}}, false},
      {{{"ONDARIS_DISPLAY", "wayland"}, {"SDL_VIDEODRIVER", "x11"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.OnWayland ? "Wayland" : "X11");
    odtest::TEnvChanges env = Env(c.Extra);
    env["DISPLAY"] = x.Display();
    const int pid = Start({"/s"}, env);
    ASSERT_TRUE(odtest::WaitFor(
        [&] { return ShowsScene(c.OnWayland ? Sway.Capture() : x.Capture(), fitted); }, 30))
        << odtest::ReadFile(Dir / "err");
    EXPECT_FALSE(ShowsScene(c.OnWayland ? x.Capture() : Sway.Capture(), fitted)) << "on both";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  }
}

TEST_F(WaylandTest, ALostCompositorEndsTheRunWithinTwoSecondsLeavingNoFiles) {
  const TFitted fitted = Fitted(1280, 720);
  const int pid = Start({"/s"}, Env());
  ASSERT_TRUE(WaitForScene(fitted)) << odtest::ReadFile(Dir / "err");
  // Files must exist before the compositor goes, or the check for leftovers would prove nothing.
  ASSERT_FALSE(odtest::CopyFolders(Private).empty());
  Sway.Kill();
  // A lost display is a failure with exit code 1, unlike the 0 of a key or click; -1 would mean
  // that it still runs after the two seconds.
  EXPECT_EQ(odtest::WaitProcess(pid, 2), 1) << "the run did not end within two seconds with exit 1";
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
  const std::string err = odtest::ReadFile(Dir / "err");
  EXPECT_NE(err.find("lost the connection"), std::string::npos) << err;
}

// The seat as it changes under a run: a keyboard that typed and left while another stays (an
// on-screen keyboard, a remote session, a Bluetooth keyboard coming back), and a keyboard that
// appears when the seat had none. Each start shows the scene and a key ends it.
TEST_F(WaylandTest, RunsStartAndEndAfterTheLastUsedKeyboardLeftTheSeat) {
  const TFitted fitted = Fitted(1280, 720);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Sway.Key("a"), 0); // a keyboard of its own, gone again when wtype ends
    const int pid = Start({"/s"}, Env());
    ASSERT_TRUE(WaitForScene(fitted)) << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(KeyUntilEnded(pid), 0) << odtest::ReadFile(Dir / "err");
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
  }
}

TEST_F(WaylandTest, AKeyboardThatComesDuringARunWithNoneBeforeEndsIt) {
  odtest::TSway sway(1280, 720, false); // no keyboard in the seat until one types
  ASSERT_TRUE(sway.Ready()) << sway.Error();
  const TFitted fitted = Fitted(1280, 720);
  // The fault came in one start of several (a crash, or the key ignored): many starts, and
  // the one key on a keyboard that has just come ends each: typed a moment after the keyboard
  // came, or pressed as it comes and held a moment (down before the keyboard enters the
  // window, the entry bringing it held: a press too). A key pressed and let go before its
  // keyboard reached us is no one's, so that none here is let go at once.
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    const int pid = Start({"/s"}, odtest::SaverEnv("", Temp, sway.Env()));
    ASSERT_TRUE(WaitForScene(sway, fitted, "")) << odtest::ReadFile(Dir / "err");
    ASSERT_EQ(run % 2 ? sway.Key("space", 300) : sway.Key("space", 0, 500), 0);
    const int code = odtest::WaitProcess(pid, 10);
    EXPECT_EQ(code, 0) << "the first key " << (code == -1 ? "was ignored" : "ended it so") << "\n"
                       << odtest::ReadFile(Dir / "err");
    if (code == -1) {
      ::kill(pid, SIGKILL);
      odtest::WaitProcess(pid, 20);
    } else {
      EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
    }
  }
}

// Weston's headless backend offers no seat at all: the run covers the output and ends on a
// signal, the dialog shows at its size under its own title bar; no files are left. (Weston's
// pictures lose the colours of surfaces without alpha: ours read as 0 whole, the desktop around
// them as it is.)
class WestonTest : public WaylandSaver {
protected:
  void SetUp() override {
    if (const std::string why = odtest::TWeston::CannotRun(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(Weston.Ready()) << Weston.Error();
    MakeSaver();
  }
  // The pixels of the screen that are our surfaces'.
  static int Ours(const TBitmap& screen, const TRect& area) {
    int count = 0;
    for (int y = std::max(area.Top, 0); y < std::min(area.Bottom, screen.Height()); ++y)
      for (int x = std::max(area.Left, 0); x < std::min(area.Right, screen.Width()); ++x)
        count += screen.Pixel(x, y) == 0;
    return count;
  }
  odtest::TWeston Weston{1024, 768};
};

TEST_F(WestonTest, WithoutASeatTheRunAndTheDialogShowAndEndOnASignal) {
  odtest::TEnvChanges env = odtest::SaverEnv("", Temp, Weston.Env());
  env["ONDARIS_STATS"] = "1";
  const TRect all{0, 0, 1024, 768};
  ASSERT_LT(Ours(Weston.Capture(), all), 1024 * 768 / 2) << "the desktop does not show";
  int pid = Start({"/s"}, env);
  EXPECT_TRUE(odtest::WaitFor([&] { return Ours(Weston.Capture(), all) == 1024 * 768; }, 30))
      << "the run does not cover the output: " << odtest::ReadFile(Dir / "err");
  ASSERT_TRUE(odtest::WaitFor(
      [&] { return odtest::ReadFile(Dir / "err").find("first frame") != std::string::npos; }, 30));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_NE(odtest::ReadFile(Dir / "err").find("frames per second"), std::string::npos);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));

  pid = Start({"/c"}, env);
  // Weston draws no frames: the dialog's 397 x 273 with a title bar of its own above, 22
  // pixels high, at once (it came with the first click before), somewhere on the desktop, and
  // nothing more of ours.
  TRect box;
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        const TBitmap screen = Weston.Capture();
        box = {screen.Width(), screen.Height(), 0, 0};
        for (int y = 0; y < screen.Height(); ++y)
          for (int x = 0; x < screen.Width(); ++x)
            if (screen.Pixel(x, y) == 0)
              box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                     std::max(box.Bottom, y + 1)};
        return box.Width() == 397 && box.Height() == 273 + 22 && Ours(screen, all) == 397 * 295;
      },
      30))
      << "the dialog and its bar do not show at their size: " << box.Width() << "x" << box.Height()
      << " " << odtest::ReadFile(Dir / "err");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

// At an output scale of 2 and of 1.5 the run draws at the output's own pixels: the picture is
// the scene fitted to 1920 x 1080, exactly (it was fitted to the logical size and enlarged by
// the compositor, every column pair or third column the same), and the dialog at scale 2 is
// its design with every pixel doubled, nothing blurred.
TEST_F(WaylandTest, AtScalesTwoAndOneAndAHalfTheRunDrawsEveryPixelOfTheOutput) {
  const TFitted fitted = Fitted(1920, 1080);
  for (const char* scale : {"2", "1.5"}) {
    SCOPED_TRACE(scale);
    odtest::TSway sway(1920, 1080);
    ASSERT_TRUE(sway.Ready()) << sway.Error();
    ASSERT_EQ(sway.Message({"output", "HEADLESS-1", "scale", scale}).ExitCode, 0);
    const int pid = Start({"/s"}, odtest::SaverEnv("", Temp, sway.Env()));
    TBitmap shown;
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          shown = sway.Capture("", scale);
          return ShowsScene(shown, fitted);
        },
        30))
        << shown.Width() << "x" << shown.Height() << " " << odtest::ReadFile(Dir / "err");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  }

  odtest::TSway sway(1920, 1080);
  ASSERT_TRUE(sway.Ready()) << sway.Error();
  ASSERT_EQ(sway.Message({"output", "HEADLESS-1", "scale", "2"}).ExitCode, 0);
  const int pid = Start({"/c"}, odtest::SaverEnv("", Temp, sway.Env()));
  odtest::TSway::TGeometry where;
  ASSERT_TRUE(odtest::WaitFor([&] { return sway.FindWindow("Configuration", where); }, 30))
      << odtest::ReadFile(Dir / "err");
  EXPECT_EQ(where.Width, 397); // in the compositor's units: 794 x 546 pixels
  EXPECT_EQ(where.Height, 273);
  // The stripes of the dialog's face down its left edge, each design row two rows of pixels.
  const uint32_t stripes[4] = {0x00ECE9D8, 0x00F3F0DF, 0x00FFFCEB, 0x00F3F0DF};
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        const TBitmap screen = sway.Capture("", "2");
        if (screen.Width() < 2 * (where.X + 397)) return false;
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 8; ++x)
            if (screen.Pixel(2 * where.X + 6 + x, 2 * where.Y + y) != stripes[(y / 2) % 4])
              return false;
        return true;
      },
      20))
      << "the dialog is not drawn at twice its design";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}

// Outputs that come and change during a run: a new one gets its window and fitted scene (it
// stayed uncovered before, and a click there took the keyboard from the run), one of a new
// size is fitted anew, and a key on the window of an output that came ends the run. (sway 1.7
// cannot take a headless output away: a disabled one stays an output to its clients.)
TEST_F(WaylandTest, OutputsAddedAndResizedDuringARunAreFollowed) {
  const int pid = Start({"/s"}, Env());
  ASSERT_TRUE(WaitForScene(Fitted(1280, 720), "HEADLESS-1")) << odtest::ReadFile(Dir / "err");
  ASSERT_EQ(Sway.AddOutput(800, 600), "HEADLESS-2");
  EXPECT_TRUE(WaitForScene(Fitted(800, 600), "HEADLESS-2")) << "the new output is not covered";
  ASSERT_EQ(Sway.Message({"output", "HEADLESS-2", "mode", "1024x768"}).ExitCode, 0);
  EXPECT_TRUE(WaitForScene(Fitted(1024, 768), "HEADLESS-2")) << "the resized output is not refit";
  ASSERT_EQ(Sway.Message({"output", "HEADLESS-1", "mode", "1600x900"}).ExitCode, 0);
  EXPECT_TRUE(WaitForScene(Fitted(1600, 900), "HEADLESS-1")) << "the first output is not refit";
  int code = -1;
  odtest::WaitFor(
      [&] {
        Sway.Message({"focus", "output", "HEADLESS-2"});
        Sway.Key("space");
        code = odtest::WaitProcess(pid, 1);
        return code != -1;
      },
      30);
  EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

// An output given its mode as soon as it appears (a monitor that comes up at its own mode, or
// the desktop's settings applied to it), or given two modes in a row: its window is fitted to
// the last size, however the fits of the sizes before it were under way.
TEST_F(WaylandTest, AnOutputThatChangesModeAsItAppearsIsFittedToItsLastSize) {
  const struct {
    const char* Name;
    std::vector<const char*> Modes; // set one right after the other, the first at its creation
  } cases[] = {
      {"one mode at once", {"640x480"}},
      {"two modes in a row", {"1024x768", "640x480"}},
  };
  const TFitted last = Fitted(640, 480);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    odtest::TSway sway;
    ASSERT_TRUE(sway.Ready()) << sway.Error();
    const int pid = Start({"/s"}, odtest::SaverEnv("", Temp, sway.Env()));
    ASSERT_TRUE(WaitForScene(sway, Fitted(1280, 720), "HEADLESS-1"))
        << odtest::ReadFile(Dir / "err");
    ASSERT_EQ(sway.Message({"create_output"}).ExitCode, 0);
    for (const char* mode : c.Modes)
      ASSERT_EQ(sway.Message({"output", "HEADLESS-2", "mode", mode}).ExitCode, 0);
    EXPECT_TRUE(WaitForScene(sway, last, "HEADLESS-2"))
        << "not fitted to the last mode: " << sway.Capture("HEADLESS-2").Width();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
  }
}

// An output that goes during a run (sway 1.7 cannot take a headless output away, so the
// outputs here are windows of a host compositor, and one goes when the host closes it): its
// window is dropped, the run goes on on the other, fitted anew as that one grows into the
// room left, and a key there ends it.
TEST_F(WaylandTest, AnOutputRemovedDuringARunDropsItsWindowAndTheRunGoesOn) {
  odtest::TSway nested(Sway, 2);
  ASSERT_TRUE(nested.Ready()) << nested.Error();
  auto ours = [&] {
    const std::string tree = nested.Message({"-t", "get_tree"}).Out;
    int count = 0;
    for (std::size_t at = 0; (at = tree.find("\"app_id\": \"ondaris\"", at)) != std::string::npos;
         ++at)
      ++count;
    return count;
  };
  const TFitted half = Fitted(640, 720);
  const int pid = Start({"/s"}, odtest::SaverEnv("", Temp, nested.Env()));
  ASSERT_TRUE(WaitForScene(nested, half, "WL-1")) << odtest::ReadFile(Dir / "err");
  ASSERT_TRUE(WaitForScene(nested, half, "WL-2")) << odtest::ReadFile(Dir / "err");
  EXPECT_EQ(ours(), 2);
  ASSERT_TRUE(nested.RemoveOutput("WL-2"));
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        return nested.Message({"-t", "get_outputs"}).Out.find("WL-2") == std::string::npos;
      },
      30))
      << "the output did not go";
  const TFitted whole = Fitted(1280, 720);
  EXPECT_TRUE(WaitForScene(nested, whole, "WL-1")) << "the remaining output is not refit";
  EXPECT_TRUE(odtest::WaitFor([&] { return ours() == 1; }, 20)) << "the window stayed";
  EXPECT_TRUE(WaterMoves(nested, whole, "WL-1")) << "the run stopped";
  int code = -1;
  odtest::WaitFor(
      [&] {
        nested.Key("space");
        code = odtest::WaitProcess(pid, 2);
        return code != -1;
      },
      30);
  EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

// A kiosk compositor (cage) shows every window full-screen: the dialog is drawn at its size
// in the middle of a plain window, all of that window painted (no part left as it was), start
// after start; a signal ends it with no files left.
class CageTest : public WaylandSaver {
protected:
  void SetUp() override {
    if (const std::string why = odtest::TCage::CannotRun(); !why.empty()) GTEST_SKIP() << why;
    MakeSaver();
  }
};

TEST_F(CageTest, TheDialogIsDrawnWholeAtItsSizeInTheMiddleOfAPlainWindow) {
  constexpr int ClientW = 397, ClientH = 273, ScreenW = 1280, ScreenH = 720;
  constexpr int X = (ScreenW - ClientW) / 2, Y = (ScreenH - ClientH) / 2;
  constexpr uint32_t Plain = 0x00202020;
  TProject project;
  project.LoadFromFile(Dir / "p.odp");
  const TBitmap still = StretchNearest(project.Scene(), 260, 195);
  // What is wrong with the picture, or "" when it is the dialog in the middle of the plain
  // window: every pixel around it plain, its face's stripes and its preview's still scene.
  auto wrong = [&](const TBitmap& screen) -> std::string {
    if (screen.Width() != ScreenW || screen.Height() != ScreenH)
      return "a picture of " + std::to_string(screen.Width()) + "x" +
             std::to_string(screen.Height());
    int notPlain = 0;
    for (int y = 0; y < ScreenH; ++y)
      for (int x = 0; x < ScreenW; ++x)
        if ((x < X || x >= X + ClientW || y < Y || y >= Y + ClientH) && screen.Pixel(x, y) != Plain)
          ++notPlain;
    if (notPlain > 0) return std::to_string(notPlain) + " pixels around the dialog not plain";
    const uint32_t stripes[4] = {0x00ECE9D8, 0x00F3F0DF, 0x00FFFCEB, 0x00F3F0DF};
    for (int y = 0; y < 16; ++y)
      if (screen.Pixel(X + 3, Y + y) != stripes[y % 4])
        return "no face at row " + std::to_string(y);
    for (int y = 0; y < 195; ++y)
      for (int x = 0; x < 260; ++x)
        if (screen.Pixel(X + 18 + x, Y + 19 + y) != still.Pixel(x, y)) return "no still scene";
    return "";
  };
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    odtest::TCage cage(Saver, {"/c"}, Dir / "err");
    ASSERT_TRUE(cage.Ready()) << cage.Error();
    std::string why = "no picture";
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          why = wrong(cage.Capture());
          return why.empty();
        },
        20))
        << why << "\n"
        << odtest::ReadFile(Dir / "err");
    const int pid = cage.ProgramPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(cage.Pid(), 20), 0) << odtest::ReadFile(Dir / "err");
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(cage.Temp() + "/ondaris/"));
  }
}

// Keys held in the dialog repeat as the compositor says (after its delay, at its rate), as
// they do on X: Right held on the speed slider (which has the focus) runs it to its end; one
// tapped steps once.
TEST_F(WaylandTest, AKeyHeldInTheDialogRepeats) {
  constexpr int OkX = 344, OkY = 219;
  const std::string ini = Dir / "saver.ini";
  const struct {
    const char* Name;
    int HoldMs;
    const char* After;
  } cases[] = {
      {"held", 1500, "[Config]\r\nSpeed=500\r\nSound=1\r\n"},
      {"tapped", 0, "[Config]\r\nSpeed=120\r\nSound=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(ini.c_str());
    const int pid = Start({"/c"}, Env());
    odtest::TSway::TGeometry where;
    ASSERT_TRUE(odtest::WaitFor(
        [&] { return Sway.FindWindow("Configuration", where) && where.Focused; }, 30))
        << odtest::ReadFile(Dir / "err");
    ASSERT_EQ(c.HoldMs > 0 ? Sway.Key("Right", 0, c.HoldMs) : Sway.Key("Right"), 0);
    Sway.MovePointer(where.X + OkX, where.Y + OkY);
    Sway.Click();
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(odtest::Exists(ini) ? odtest::ReadFile(ini) : "(none)", c.After);
  }
}

// Where the compositor leaves the frame to the window (sway told to, as a desktop that wants
// client-side frames does), the dialog and the error box draw their own title bar above their
// design at once: the window grows by the bar, the design stays whole below it, the bar drags
// the window along, and its close button closes the dialog as Cancel does and answers the box.
TEST_F(WaylandTest, DialogsDrawTheirOwnTitleBarWhereTheCompositorDrawsNoFrame) {
  ASSERT_EQ(Sway.Message({"for_window", "[app_id=ondaris]", "border", "csd"}).ExitCode, 0);
  const std::string ini = Dir / "saver.ini";
  const struct {
    const char* Title;
    bool Damaged; // a saver whose package is damaged shows the error box instead
    int Width, Height;
    uint32_t Face; // the design's colour at its top left, just below the bar
  } cases[] = {
      {"Configuration", false, 397, 273, 0x00ECE9D8},
      {"Error", true, 0, 0, 0x00ECE9D8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    if (c.Damaged) {
      odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
      auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                                   "--project", Dir / "bad.odp", "--greetings", Dir / "g.odg",
                                   "--tune", Dir / "t.mid", "-o", Saver});
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
    }
    const int pid = Start({"/c"}, Env());
    odtest::TSway::TGeometry where;
    ASSERT_TRUE(odtest::WaitFor(
        [&] {
          return Sway.FindWindow(c.Title, where) && where.Height > 22 &&
                 (c.Height == 0 || where.Height == c.Height + 22);
        },
        30))
        << where.Width << "x" << where.Height << " " << odtest::ReadFile(Dir / "err");
    if (c.Width) {
      EXPECT_EQ(where.Width, c.Width);
    }
    const uint32_t bar = 0x000A246A;
    std::string why;
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          // Where it is now: the compositor places it anew as it grows by its bar.
          const TBitmap screen = Sway.Capture();
          if (!Sway.FindWindow(c.Title, where) || screen.Width() < where.X + where.Width ||
              screen.Height() < where.Y + where.Height) {
            why = "no picture";
            return false;
          }
          // The bar: its colour at the left, white title text on it, the close button's face.
          int text = 0;
          for (int y = 0; y < 22; ++y)
            for (int x = 0; x < std::min(where.Width - 22, 200); ++x)
              text += screen.Pixel(where.X + x, where.Y + y) == 0x00FFFFFF;
          why = "no bar";
          if (screen.Pixel(where.X + 2, where.Y + 2) != bar || text < 20 ||
              screen.Pixel(where.X + where.Width - 11, where.Y + 4) == bar)
            return false;
          why = "the design is not below the bar";
          return screen.Pixel(where.X + 3, where.Y + 22) == c.Face;
        },
        20))
        << why;
    // Dragged by its bar, it moves with the pointer (the drag starts once the window has
    // asked for it: the pointer goes on moving until the window follows).
    const odtest::TSway::TGeometry before = where;
    Sway.MovePointer(where.X + 40, where.Y + 11);
    Sway.Button(true);
    int step = 0;
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          ++step;
          Sway.MovePointer(before.X + 40 + 10 * step, before.Y + 11 + 5 * step);
          return Sway.FindWindow(c.Title, where) && where.X > before.X && where.Y > before.Y;
        },
        10))
        << "the bar did not move it: " << where.X - before.X << "," << where.Y - before.Y;
    Sway.Button(false);
    Sway.MovePointer(where.X + where.Width - 11, where.Y + 11);
    Sway.Click();
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << "the close button did not close it";
    EXPECT_FALSE(odtest::Exists(ini));
  }
}
