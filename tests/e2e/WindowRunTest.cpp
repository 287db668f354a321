// The run inside a window that a host makes (as a screen-saver daemon does), several copies
// at once, and termination signals in every mode.
#include "AppendedPackage.h"
#include "GreetingPages.h"
#include "ImageFiles.h"
#include "MaskCode.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace od;

namespace {

class WindowRunTest : public ::testing::Test {
protected:
  void SetUp() override {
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

  odtest::TEnvChanges Env(odtest::TEnvChanges extra = {}) const {
    odtest::TEnvChanges env =
        odtest::SaverEnv(X.Display(), Temp, {{"XSCREENSAVER_WINDOW", std::nullopt}});
    for (auto& [k, v] : extra)
      env[k] = v;
    return env;
  }

  int Start(const std::vector<std::string>& args, const odtest::TEnvChanges& env,
            const std::string& err = "err") {
    std::vector<std::string> argv{Saver};
    argv.insert(argv.end(), args.begin(), args.end());
    int pid = odtest::StartProcess(argv, env, "/dev/null", Dir / err);
    Started.Add(pid);
    return pid;
  }

  struct TFitted {
    TBitmap Scene, Mask;
  };
  // The scene and mask of the project (the test's own by default) fitted to w x h, as odpack
  // renders them.
  TFitted Fitted(int w, int h, const std::string& project = "") {
    const std::string size = std::to_string(w) + "x" + std::to_string(h),
                      from = project.empty() ? Dir / "p.odp" : project;
    EXPECT_EQ(odtest::RunProcess({ODPACK_BIN, "render", from, "--fit", size, "--frames", "0", "-o",
                                  Dir / ("scene" + size + ".png")})
                  .ExitCode,
              0);
    EXPECT_EQ(odtest::RunProcess({ODPACK_BIN, "render", from, "--fit", size, "--layer", "mask",
                                  "-o", Dir / ("mask" + size + ".png")})
                  .ExitCode,
              0);
    return {LoadPNG(Dir / ("scene" + size + ".png")), LoadPNG(Dir / ("mask" + size + ".png"))};
  }

  // Whether the screen shows the fitted scene's dry pixels at (x0, y0).
  static bool ShowsScene(const TBitmap& screen, const TFitted& f, int x0, int y0) {
    for (int y = 0; y < f.Scene.Height(); ++y)
      for (int x = 0; x < f.Scene.Width(); ++x)
        if (MaskLevel(f.Mask.Pixel(x, y)) == 0 &&
            screen.Pixel(x0 + x, y0 + y) != f.Scene.Pixel(x, y))
          return false;
    return true;
  }
  // The share of the fitted scene's dry pixels that the screen shows at (x0, y0).
  static double SceneShare(const TBitmap& screen, const TFitted& f, int x0, int y0) {
    long dry = 0, same = 0;
    for (int y = 0; y < f.Scene.Height(); ++y)
      for (int x = 0; x < f.Scene.Width(); ++x)
        if (MaskLevel(f.Mask.Pixel(x, y)) == 0) {
          ++dry;
          same += screen.Pixel(x0 + x, y0 + y) == f.Scene.Pixel(x, y);
        }
    return dry ? static_cast<double>(same) / static_cast<double>(dry) : 0;
  }
  // Whether the water at (x0, y0) changes from what it shows now.
  bool WaterMoves(const TFitted& f, int x0, int y0) {
    const TBitmap first = X.Capture();
    return odtest::WaitFor(
        [&] {
          const TBitmap now = X.Capture();
          int changed = 0;
          for (int y = 0; y < f.Scene.Height(); ++y)
            for (int x = 0; x < f.Scene.Width(); ++x)
              changed += MaskLevel(f.Mask.Pixel(x, y)) > 0 &&
                         now.Pixel(x0 + x, y0 + y) != first.Pixel(x0 + x, y0 + y);
          return changed > 200;
        },
        20);
  }
  bool Running(int pid) { return odtest::WaitProcess(pid, 0) == -1; }

  // Sends SIGTERM and returns the exit code, expecting the end within a second (with room
  // for a loaded machine).
  int Terminate(int pid) {
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    const int code = odtest::WaitProcess(pid, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    return code;
  }

  odtest::TXvfb X;
  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver";
  std::string Temp, Private;
  odtest::TStartedProcesses Started;
};

std::string Hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lX", id);
  return buf;
}

} // namespace

TEST_F(WindowRunTest, RunsInTheGivenWindowIgnoresInputAndEndsOnSigterm) {
  const unsigned long host = X.CreateWindow(100, 80, 400, 300, true);
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    odtest::TEnvChanges Env;
  };
  const Case cases[] = {
      {"-window-id in hex", {"-window-id", Hex(host)}, {}},
      {"--window-id in decimal", {"--WINDOW-ID", std::to_string(host)}, {}},
      {"-root with XSCREENSAVER_WINDOW", {"-root"}, {{"XSCREENSAVER_WINDOW", Hex(host)}}},
  };
  const TFitted fitted = Fitted(400, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int pid = Start(c.Args, Env(c.Env));
    ASSERT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 100, 80); }, 30))
        << odtest::ReadFile(Dir / "err");
    EXPECT_TRUE(WaterMoves(fitted, 100, 80));
    // The host owns input: keys, clicks and moves over the window leave the run alone.
    X.XDoTool({"mousemove", "300", "200"});
    X.XDoTool({"click", "1"});
    X.XDoTool({"key", "space"});
    X.XDoTool({"mousemove", "120", "90"});
    EXPECT_EQ(odtest::WaitProcess(pid, 1.5), -1) << "input ended the run";
    EXPECT_EQ(Terminate(pid), 0);
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
    EXPECT_EQ(odtest::ReadFile(Dir / "err"), "");
  }
}

TEST_F(WindowRunTest, RootWithoutAHostWindowDrawsOnTheRootWindow) {
  int pid = Start({"--root"}, Env());
  const TFitted fitted = Fitted(1280, 1024);
  ASSERT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30))
      << odtest::ReadFile(Dir / "err");
  EXPECT_EQ(Terminate(pid), 0);
}

TEST_F(WindowRunTest, TwoCopiesRunAtOnceAndOneEndingLeavesTheOther) {
  const unsigned long left = X.CreateWindow(0, 0, 320, 240, true),
                      right = X.CreateWindow(640, 0, 320, 240, true);
  const TFitted fitted = Fitted(320, 240);
  int a = Start({"-window-id", Hex(left)}, Env(), "a.err");
  int b = Start({"-window-id", Hex(right)}, Env(), "b.err");
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        const TBitmap s = X.Capture();
        return ShowsScene(s, fitted, 0, 0) && ShowsScene(s, fitted, 640, 0);
      },
      30));
  EXPECT_EQ(odtest::CopyFolders(Private).size(), 2u);
  EXPECT_EQ(Terminate(a), 0);
  EXPECT_TRUE(Running(b));
  EXPECT_TRUE(WaterMoves(fitted, 640, 0)) << "the other copy stopped";
  EXPECT_EQ(odtest::CopyFolders(Private).size(), 1u);
  EXPECT_EQ(Terminate(b), 0);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

TEST_F(WindowRunTest, FollowsTheWindowMappedLateResizedAndDestroyed) {
  const unsigned long host = X.CreateWindow(50, 50, 320, 240, false);
  int pid = Start({"-window-id", Hex(host)}, Env());
  EXPECT_EQ(odtest::WaitProcess(pid, 1), -1) << "an unmapped window ended the run";
  X.MapWindow(host);
  const TFitted small = Fitted(320, 240);
  ASSERT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), small, 50, 50); }, 30))
      << odtest::ReadFile(Dir / "err");
  X.UnmapWindow(host);
  EXPECT_EQ(odtest::WaitProcess(pid, 1), -1) << "an unmapped window ended the run";
  X.MapWindow(host);
  X.ResizeWindow(host, 500, 250);
  const TFitted wide = Fitted(500, 250);
  EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), wide, 50, 50); }, 30))
      << "not refitted";
  EXPECT_TRUE(WaterMoves(wide, 50, 50));
  X.DestroyWindow(host);
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

TEST_F(WindowRunTest, AKilledCopysFolderIsRemovedByTheNextStart) {
  const unsigned long host = X.CreateWindow(0, 0, 320, 240, true);
  const TFitted fitted = Fitted(320, 240);
  int killed = Start({"-window-id", Hex(host)}, Env());
  ASSERT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30));
  ::kill(killed, SIGKILL);
  odtest::WaitProcess(killed, 10);
  const std::string left = Private + std::to_string(killed) + "/";
  ASSERT_TRUE(odtest::Exists(left + "~odgodp.tmp"));
  int next = Start({"-window-id", Hex(host)}, Env());
  EXPECT_TRUE(odtest::WaitFor([&] { return !odtest::Exists(left); }, 30));
  EXPECT_EQ(Terminate(next), 0);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

// The Windows-style modes end on SIGTERM as their own close does.
TEST_F(WindowRunTest, SigtermEndsTheFullScreenRunAndThePreviewCleanly) {
  int run = Start({"/s"}, Env());
  ASSERT_TRUE(odtest::WaitFor([&] { return X.AnyWindowMapped(); }, 30));
  EXPECT_EQ(Terminate(run), 0);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));

  const unsigned long hidden = X.CreateWindow(0, 0, 200, 150, false); // the preview waits for it
  int preview = Start({"/p", std::to_string(hidden)}, Env());
  ASSERT_TRUE(odtest::WaitFor([&] { return odtest::CopyFolders(Private).size() == 1; }, 30));
  EXPECT_EQ(odtest::WaitProcess(preview, 1), -1);
  EXPECT_EQ(Terminate(preview), 0);
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}

namespace {

// An ordinary user for the screen-saver daemon, which starts no programs for root, with a
// home of its own for the test's time.
class TDaemonUser {
public:
  TDaemonUser() {
    if (odtest::RunProcess({"/usr/bin/id", "-u", Name}).ExitCode != 0)
      odtest::RunProcess(
          {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/bin/sh", Name});
    char dir[] = "/tmp/ondaris-daemon-XXXXXX";
    if (::mkdtemp(dir)) Home = dir;
    odtest::RunProcess({"/usr/bin/chown", Name, Home});
  }
  ~TDaemonUser() {
    if (!Home.empty()) odtest::RunProcess({"/usr/bin/rm", "-rf", Home});
  }
  bool Ready() const {
    return !Home.empty() && odtest::RunProcess({"/usr/bin/id", "-u", Name}).ExitCode == 0;
  }
  // The command line for a program run as this user with a clean environment.
  std::vector<std::string> As(const std::string& display, std::vector<std::string> command) const {
    return odtest::AsUser(
        Name, {"DISPLAY=" + display, "HOME=" + Home, "PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy"},
        command);
  }
  const std::string Name = "ondaris-e2e";
  std::string Home;
};

// The line that odpack gives for adding a saver to the daemon's programs (the saver's
// description goes to dir).
std::string DaemonProgramLine(const std::string& saver, const std::string& dir) {
  const odtest::TProcessResult r =
      odtest::RunProcess({ODPACK_BIN, "xscreensaver", saver, "-o", dir + "/saver.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const std::size_t at = r.Out.find("\n  \"");
  return at == std::string::npos ? "" : r.Out.substr(at + 1, r.Out.find('\n', at + 1) - at - 1);
}

// The daemon of the user, with one program: the line odpack gives for the saver.
class TDaemon {
public:
  TDaemon(const TDaemonUser& user, const odtest::TXvfb& x, const std::string& saver,
          const std::string& err)
      : FUser(user), FX(x) {
    odtest::WriteFile(user.Home + "/.xscreensaver",
                      "timeout: 0:30:00\nlock: False\nsplash: False\nfade: False\nunfade: False\n"
                      "dpmsEnabled: False\nmode: one\nselected: 0\nprograms: \\\n" +
                          DaemonProgramLine(saver, user.Home) + "\n");
    Start(err);
  }
  // The daemon on the user's own ~/.xscreensaver, as it is.
  TDaemon(const TDaemonUser& user, const odtest::TXvfb& x, const std::string& err)
      : FUser(user), FX(x) {
    Start(err);
  }
  int Command(const std::string& what) const {
    return odtest::RunProcess(FUser.As(FX.Display(), {"xscreensaver-command", what}), {}, 20)
        .ExitCode;
  }
  // Whether a process of the user runs whose command line has the text.
  bool Runs(const std::string& text) const {
    return odtest::RunProcess({"/usr/bin/pgrep", "-u", FUser.Name, "-f", text}).ExitCode == 0;
  }
  int Exit() {
    Command("-exit");
    return odtest::WaitProcess(FPid, 20);
  }

private:
  void Start(const std::string& err) {
    EXPECT_EQ(odtest::RunProcess({"/usr/bin/chown", "-R", FUser.Name, FUser.Home}).ExitCode, 0);
    FPid = odtest::StartProcess(FUser.As(FX.Display(), {"xscreensaver", "-no-splash"}), {},
                                "/dev/null", err);
    FStarted.Add(FPid);
  }
  const TDaemonUser& FUser;
  const odtest::TXvfb& FX;
  int FPid = -1;
  odtest::TStartedProcesses FStarted;
};

} // namespace

// The real daemon as the host: configured with the saver as its one program, through the
// line odpack gives, it runs it in its own window on activation and ends it on deactivation,
// leaving no files.
TEST_F(WindowRunTest, TheScreenSaverDaemonRunsTheSaverAndEndsIt) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a user for the daemon";
  TDaemonUser user;
  ASSERT_TRUE(user.Ready());
  const std::string saver = user.Home + "/saver";
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/cp", Saver, saver}).ExitCode, 0);
  TDaemon daemon(user, X, saver, Dir / "daemon.err");
  ASSERT_TRUE(odtest::WaitFor([&] { return daemon.Command("-time") == 0; }, 30))
      << odtest::ReadFile(Dir / "daemon.err");
  ASSERT_EQ(daemon.Command("-activate"), 0);
  const TFitted fitted = Fitted(1280, 1024);
  EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30))
      << odtest::ReadFile(Dir / "daemon.err");
  EXPECT_TRUE(WaterMoves(fitted, 0, 0));
  const std::string privateFolder = user.Home + "/.cache/ondaris/";
  EXPECT_EQ(odtest::CopyFolders(privateFolder).size(), 1u);
  ASSERT_EQ(daemon.Command("-deactivate"), 0);
  EXPECT_TRUE(odtest::WaitFor([&] { return odtest::CopyFolders(privateFolder).empty(); }, 20))
      << "files left";
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(privateFolder));
  // Its folder goes just before it ends.
  EXPECT_TRUE(odtest::WaitFor([&] { return !daemon.Runs(saver); }, 20)) << "the saver still runs";
  EXPECT_NE(daemon.Exit(), -1);
}

// The demo saver run by the daemon through the line odpack gives for it: its scene, with the
// water moving, and the tune's switch from the line; deactivation ends it.
TEST_F(WindowRunTest, TheScreenSaverDaemonRunsTheDemoThroughTheLineOdpackGives) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a user for the daemon";
  TDaemonUser user;
  ASSERT_TRUE(user.Ready());
  const std::string demo = user.Home + "/ondaris-demo";
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/cp", ONDARIS_DEMO_BIN, demo}).ExitCode, 0);
  odtest::WriteFile(Dir / "demo.odp", ReadPackageEntry(ONDARIS_DEMO_BIN, 0));
  const TFitted fitted = Fitted(1280, 1024, Dir / "demo.odp");
  TDaemon daemon(user, X, demo, Dir / "daemon.err");
  ASSERT_TRUE(odtest::WaitFor([&] { return daemon.Command("-time") == 0; }, 30))
      << odtest::ReadFile(Dir / "daemon.err");
  ASSERT_EQ(daemon.Command("-activate"), 0);
  // Snow falls over the scene: most of its dry pixels show as they are.
  double shown = 0;
  EXPECT_TRUE(
      odtest::WaitFor([&] { return (shown = SceneShare(X.Capture(), fitted, 0, 0)) > 0.8; }, 30))
      << shown << " " << odtest::ReadFile(Dir / "daemon.err");
  EXPECT_TRUE(WaterMoves(fitted, 0, 0));
  EXPECT_TRUE(daemon.Runs(demo + " -root --sound"));
  ASSERT_EQ(daemon.Command("-deactivate"), 0);
  EXPECT_TRUE(odtest::WaitFor([&] { return !daemon.Runs(demo); }, 20)) << "the demo still runs";
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(user.Home + "/.cache/ondaris/"));
  EXPECT_NE(daemon.Exit(), -1);
}

// The daemon runs the saver that odpack xscreensaver --add put into the user's own settings
// file, at the place it said; --remove gives the file back as it was. The user may not write
// the settings program's folder, so the description is written beside and the command for
// root said.
TEST_F(WindowRunTest, TheScreenSaverDaemonRunsTheSaverThatOdpackAdded) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a user for the daemon";
  TDaemonUser user;
  ASSERT_TRUE(user.Ready());
  const std::string saver = user.Home + "/saver";
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/cp", Saver, saver}).ExitCode, 0);
  const std::string settings = "# XScreenSaver Preferences File\n"
                               "timeout:\t0:30:00\nlock:\t\tFalse\nsplash:\t\tFalse\n"
                               "fade:\t\tFalse\nunfade:\t\tFalse\ndpmsEnabled:\tFalse\n"
                               "mode:\t\tone\nselected:\t3\n\n"
                               "programs:\t\t\t\t\t\t\t      \\\n"
                               "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
                               "- GL:\t\t\t\tsproingies --root\t\t\t    \\n\\\n"
                               "\t\t\t\tqix --root\t\t\t\t    \\n\n\n"
                               "pointerHysteresis:\t10\n";
  odtest::WriteFile(user.Home + "/.xscreensaver", settings);
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/chown", "-R", user.Name, user.Home}).ExitCode, 0);
  const auto odpack = [&](const std::string& what) {
    return odtest::RunProcess(
        user.As(X.Display(), {"/bin/sh", "-c", "cd \"$HOME\" && \"$0\" xscreensaver \"$1\" \"$2\"",
                              ODPACK_BIN, saver, what}));
  };
  auto r = odpack("--add");
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Its place as the daemon counts it: the entry that selected: 3 runs (the others, even
  // the one not chosen, count too).
  EXPECT_NE(r.Out.find("as entry 3 of its programs: list"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("; as root, cp " + user.Home + "/saver.xml " +
                       "/usr/share/xscreensaver/config/saver.xml gives its entry"),
            std::string::npos)
      << r.Err;
  const std::string added = odtest::ReadFile(user.Home + "/.xscreensaver");
  EXPECT_EQ(added.substr(0, added.find("qix --root")),
            settings.substr(0, settings.find("qix --root")));
  // The list's last line continues into the saver's, which ends the list.
  EXPECT_TRUE(added.ends_with("\t\t\t\tqix --root\t\t\t\t    \\n\\\n  \"A title\"  " + saver +
                              " -root --sound \\n\n\npointerHysteresis:\t10\n"))
      << added;

  TDaemon daemon(user, X, Dir / "daemon.err");
  ASSERT_TRUE(odtest::WaitFor([&] { return daemon.Command("-time") == 0; }, 30))
      << odtest::ReadFile(Dir / "daemon.err");
  ASSERT_EQ(daemon.Command("-activate"), 0);
  const TFitted fitted = Fitted(1280, 1024);
  EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30))
      << odtest::ReadFile(Dir / "daemon.err");
  EXPECT_TRUE(WaterMoves(fitted, 0, 0));
  EXPECT_TRUE(daemon.Runs(saver + " -root --sound"));
  ASSERT_EQ(daemon.Command("-deactivate"), 0);
  EXPECT_TRUE(odtest::WaitFor([&] { return !daemon.Runs(saver); }, 20)) << "the saver still runs";
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(user.Home + "/.cache/ondaris/"));
  EXPECT_NE(daemon.Exit(), -1);

  r = odpack("--remove");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(odtest::ReadFile(user.Home + "/.xscreensaver"), settings);
}

namespace {

// A program of the test's in the folder MATE's screen saver runs programs from, removed when
// it goes.
class TInstalledProgram {
public:
  TInstalledProgram(const std::string& from, const std::string& name)
      : Name("/usr/libexec/xscreensaver/" + name) {
    Placed = odtest::RunProcess({"/usr/bin/install", "-m", "755", from, Name}).ExitCode == 0;
  }
  ~TInstalledProgram() { ::unlink(Name.c_str()); }
  const std::string Name;
  bool Placed = false;
};

} // namespace

// MATE's screen saver, in a session bus of its own, runs the theme that odpack mate writes in
// its window when activated, and ends it on deactivation, leaving no files.
TEST_F(WindowRunTest, MatesScreenSaverRunsTheThemeOdpackWrites) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to put the saver where MATE runs programs";
  if (!odtest::Exists("/usr/bin/mate-screensaver")) GTEST_SKIP() << "no mate-screensaver";
  const std::string name = "ondaris-e2e-" + std::to_string(::getpid());
  TInstalledProgram program(Saver, name);
  ASSERT_TRUE(program.Placed);
  const std::string home = Dir / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  odtest::TEnvChanges env = Env({{"HOME", home},
                                 {"XDG_DATA_HOME", std::nullopt},
                                 {"XDG_CONFIG_HOME", home + "/.config"},
                                 {"XDG_CURRENT_DESKTOP", "MATE"},
                                 {"GSETTINGS_BACKEND", "keyfile"},
                                 {"NO_AT_BRIDGE", "1"},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Dir / "bus"}});
  auto r = odtest::RunProcess({ODPACK_BIN, "mate", program.Name}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  ASSERT_TRUE(
      odtest::Exists(home + "/.local/share/applications/screensavers/" + name + ".desktop"));
  // The choice odpack prints, as the settings' own file holds it.
  ASSERT_EQ(::mkdir((home + "/.config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home + "/.config/glib-2.0").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home + "/.config/glib-2.0/settings").c_str(), 0700), 0);
  EXPECT_NE(r.Out.find("themes \"['screensavers-" + name + "']\""), std::string::npos) << r.Out;
  odtest::WriteFile(home + "/.config/glib-2.0/settings/keyfile",
                    "[org/mate/screensaver]\nmode='single'\nthemes=['screensavers-" + name +
                        "']\nlock-enabled=false\nidle-activation-enabled=false\n");

  odtest::TStartedProcesses started;
  started.Add(odtest::StartProcess(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + Dir / "bus"}, env,
      "/dev/null", Dir / "bus.err"));
  ASSERT_TRUE(odtest::WaitFor([&] { return odtest::Exists(Dir / "bus"); }, 30))
      << odtest::ReadFile(Dir / "bus.err");
  const int daemon = odtest::StartProcess({"/usr/bin/mate-screensaver", "--no-daemon"}, env,
                                          "/dev/null", Dir / "mate.err");
  started.Add(daemon);
  const auto command = [&](const std::string& what) {
    return odtest::RunProcess({"/usr/bin/mate-screensaver-command", what}, env, 20);
  };
  ASSERT_TRUE(odtest::WaitFor([&] { return command("--query").ExitCode == 0; }, 30))
      << odtest::ReadFile(Dir / "mate.err");
  const auto runs = [&] {
    return odtest::RunProcess({"/usr/bin/pgrep", "-f", program.Name + " -root"}).ExitCode == 0;
  };
  ASSERT_EQ(command("--activate").ExitCode, 0);
  const TFitted fitted = Fitted(1280, 1024);
  EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30))
      << odtest::ReadFile(Dir / "mate.err");
  EXPECT_TRUE(WaterMoves(fitted, 0, 0));
  EXPECT_TRUE(runs());
  // The host starts the saver with an environment of its own making: HOME's cache folder.
  const std::string privateFolder = home + "/.cache/ondaris/";
  EXPECT_EQ(odtest::CopyFolders(privateFolder).size(), 1u);
  ASSERT_EQ(command("--deactivate").ExitCode, 0);
  EXPECT_TRUE(odtest::WaitFor([&] { return !runs(); }, 20)) << "the saver still runs";
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(privateFolder));
  command("--exit");
  EXPECT_NE(odtest::WaitProcess(daemon, 20), -1);
}

// What the run says when its tune cannot be played, as the README and ondaris(7) tell it:
// once, on standard error.
TEST_F(WindowRunTest, ATuneThatCannotBePlayedIsSaidOnceAsTheDocsTellIt) {
  const unsigned long host = X.CreateWindow(0, 0, 320, 240, true);
  const int pid =
      Start({"-window-id", Hex(host), "--sound"}, Env({{"ONDARIS_SOUNDFONT", Dir / "none.sf2"}}));
  const TFitted fitted = Fitted(320, 240);
  EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30));
  EXPECT_EQ(Terminate(pid), 0);
  EXPECT_EQ(odtest::ReadFile(Dir / "err"),
            "ondaris: the tune cannot be played: no sound font " + Dir / "none.sf2" + "\n");
  std::string readme = odtest::ReadFile(std::string(TEST_SOURCE_DIR) + "/../README.md");
  std::replace(readme.begin(), readme.end(), '\n', ' ');
  EXPECT_NE(readme.find("`ondaris: the tune cannot be played: no sound device: "),
            std::string::npos);
  EXPECT_NE(readme.find("`no sound font FILE`"), std::string::npos);
  EXPECT_NE(odtest::ReadFile(std::string(TEST_SOURCE_DIR) + "/../man/ondaris.7.in")
                .find("ondaris: the tune cannot be played: no sound font FILE"),
            std::string::npos);
}

// --speed from the host's command line: in the same time the water changes more of the
// picture at 500 % than at 10 % (where these low, slow waves stand still).
TEST_F(WindowRunTest, TheSpeedFromTheCommandLineSetsHowFastTheWaterMoves) {
  // Low waves without random scatter: a pixel changes when the water has moved far enough.
  TProjectFileContent content = odtest::MovingWaterContent();
  for (TWaveParam& wave : content.Waves)
    wave = TWaveParam{};
  for (int k : {0, 1}) {
    content.Waves[k].Amplitude = 6;
    content.Waves[k].Frequency = 12;
    content.Waves[k].Period = 360;
    content.Waves[k].PhaseStep = 4;
    content.Waves[k].ShiftVertical = 1;
  }
  odtest::WriteFile(Dir / "p.odp", BuildProjectFile(content));
  ASSERT_EQ(odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver).ExitCode, 0);
  const unsigned long host = X.CreateWindow(0, 0, 400, 300, true);
  const TFitted fitted = Fitted(400, 300);
  // Water pixels that changed between two screenshots 0.2 s apart, every second one sampled:
  // the middle of five such counts (the first frames after the start may differ once).
  auto changedIn = [&](const char* speed) {
    int pid = Start({"-window-id", Hex(host), "--speed", speed}, Env());
    EXPECT_TRUE(odtest::WaitFor([&] { return ShowsScene(X.Capture(), fitted, 0, 0); }, 30))
        << odtest::ReadFile(Dir / "err");
    std::vector<int> counts;
    for (int round = 0; round < 5; ++round) {
      const TBitmap first = X.Capture();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const TBitmap second = X.Capture();
      int changed = 0;
      for (int y = 0; y < 300; y += 2)
        for (int x = 0; x < 400; x += 2)
          changed +=
              MaskLevel(fitted.Mask.Pixel(x, y)) > 0 && first.Pixel(x, y) != second.Pixel(x, y);
      counts.push_back(changed);
    }
    EXPECT_EQ(Terminate(pid), 0);
    std::sort(counts.begin(), counts.end());
    return counts[2];
  };
  const int fast = changedIn("500"), slow = changedIn("10");
  std::printf("water pixels changed in 0.2 s: %d at 500 %%, %d at 10 %%\n", fast, slow);
  // The same speed for both would give about the same count.
  EXPECT_GT(fast, 2 * slow + 1000);
}

// A page showing when the window changes size is drawn again at the new size.
TEST_F(WindowRunTest, APageShowingWhenTheWindowIsResizedIsDrawnAgain) {
  const char* page =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs48 Greetings\\par}";
  odtest::WriteFile(Dir / "g.odg",
                    BuildGreetingsFile({TGreetingPage{0x0000FFFF, 60, page}}, false, false));
  ASSERT_EQ(odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver).ExitCode, 0);
  const unsigned long host = X.CreateWindow(0, 0, 400, 300, true);
  int pid = Start({"-window-id", Hex(host)}, Env());
  // Pixels of the page's yellow text in the window's w x h.
  auto yellow = [&](int w, int h) {
    const TBitmap screen = X.Capture();
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        n += screen.Pixel(x, y) == 0x00FFFF00;
    return n;
  };
  ASSERT_TRUE(odtest::WaitFor([&] { return yellow(400, 300) > 200; }, 40))
      << "the page never showed";
  const int smallInk = yellow(400, 300);
  X.ResizeWindow(host, 800, 600);
  // At twice the size the text is drawn twice as large: about four times the ink.
  EXPECT_TRUE(odtest::WaitFor([&] { return yellow(800, 600) > 2 * smallInk; }, 30))
      << "not drawn again";
  EXPECT_EQ(Terminate(pid), 0);
}

// A page costly to lay out and draw, showing when the window changes size: it is drawn again
// off the frames' thread, so the water goes on moving through the refit (no frame waits for
// the page), the page shows again at the new size, and SIGTERM ends the run at once.
TEST_F(WindowRunTest, APageCostlyToDrawHoldsNoFrameOfTheRefit) {
  // A line of large letters, then lines of a letter under 20 000 Hebrew points each.
  std::string page =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\uc1\\qc\\fs96 Greetings\\par\\fs2 ";
  for (int line = 0; line < 100; ++line) {
    page += "\\u1488?";
    for (int i = 0; i < 20000; ++i)
      page += "\\u" + std::to_string(0x05B0 + i % 13) + "?";
    page += "\\par ";
  }
  page += "}";
  odtest::WriteFile(Dir / "g.odg",
                    BuildGreetingsFile({TGreetingPage{0x0000FFFF, 60, page}}, false, false));
  ASSERT_EQ(odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver).ExitCode, 0);
  const unsigned long host = X.CreateWindow(0, 0, 640, 360, true);
  const int pid = Start({"-window-id", Hex(host)}, Env());
  // Pixels of the page's yellow text in the window's w x h.
  auto yellow = [&](const TBitmap& screen, int w, int h) {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        n += screen.Pixel(x, y) == 0x00FFFF00;
    return n;
  };
  ASSERT_TRUE(odtest::WaitFor([&] { return yellow(X.Capture(), 640, 360) > 200; }, 60))
      << "the page never showed";
  X.ResizeWindow(host, 1280, 1024);
  // The longest time the window's picture stood still, until the page shows at the new size.
  using TClock = std::chrono::steady_clock;
  TBitmap last = X.Capture();
  auto changed = TClock::now();
  double stillest = 0;
  const bool shown = odtest::WaitFor(
      [&] {
        const TBitmap now = X.Capture();
        int differ = 0;
        for (int y = 0; y < 1024; y += 4)
          for (int x = 0; x < 1280; x += 4)
            differ += now.Pixel(x, y) != last.Pixel(x, y);
        if (differ > 50) {
          stillest =
              std::max(stillest, std::chrono::duration<double>(TClock::now() - changed).count());
          changed = TClock::now();
          last = now;
        }
        return yellow(now, 1280, 1024) > 800;
      },
      60);
  std::printf("the picture stood still for at most %.3f s through the refit\n", stillest);
  EXPECT_TRUE(shown) << "the page was not drawn again at the new size";
  // Frames stop only while the scene itself is fitted anew, a fraction of a second.
  EXPECT_LT(stillest, 1.0);
  EXPECT_EQ(Terminate(pid), 0);
}

// A window the run cannot use is said on standard error and ends the run with exit 1: no
// error box waits for an answer that the host's screen would never let anyone give.
TEST_F(WindowRunTest, AWindowThatCannotBeUsedIsSaidOnStandardErrorWithoutABox) {
  const unsigned long inputOnly = X.CreateInputOnlyWindow(0, 0, 320, 240);
  const std::string inputOnlySays =
      "the window " + std::to_string(inputOnly) + " takes input only; nothing can be drawn in it";
  const struct {
    std::vector<std::string> Args;
    odtest::TEnvChanges Env;
    std::string Says;
  } cases[] = {
      {{"-window-id", "0"}, {}, "'0' is not a window id"},
      {{"-window-id", "12345678"}, {}, "there is no window 12345678"},
      {{"-window-id", Hex(inputOnly)}, {}, inputOnlySays},
      {{"-window-id", "zz"}, {}, "'zz' is not a window id"},
      {{"-root"}, {{"XSCREENSAVER_WINDOW", "nonsense"}}, "'nonsense' is not a window id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    const auto start = std::chrono::steady_clock::now();
    const int pid = Start(c.Args, Env(c.Env));
    const int code = odtest::WaitProcess(pid, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(code, 1);
    const std::string err = odtest::ReadFile(Dir / "err");
    EXPECT_NE(err.find(c.Says), std::string::npos) << err;
    EXPECT_EQ(err.find("BadGC"), std::string::npos) << err;
    EXPECT_FALSE(odtest::Exists(Private + std::to_string(pid))) << "its files were left";
  }
}

// A package that cannot be set up is said on standard error and ends the run with exit 1,
// as a window that cannot be used does.
TEST_F(WindowRunTest, APackageThatCannotBeSetUpIsSaidOnStandardErrorWithoutABox) {
  odtest::WriteFile(Dir / "p.odp", "od060697 not a project");
  auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                               "--project", Dir / "p.odp", "--greetings", Dir / "g.odg", "--tune",
                               Dir / "t.mid", "-o", Saver});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const unsigned long host = X.CreateWindow(0, 0, 320, 240, true);
  const int pid = Start({"-window-id", Hex(host)}, Env());
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 1);
  const std::string err = odtest::ReadFile(Dir / "err");
  EXPECT_NE(err.find("Ondaris Screen Saver: Incorrect Project File!"), std::string::npos) << err;
  EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private));
}
