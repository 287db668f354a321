// Packages that take long to decode, fit, extract or lay out: the real saver answers all the
// same. In the full-screen run a key two seconds into the stall ends it at once; a
// termination signal at a random moment of its first five seconds ends it in every mode; the
// private folder is left empty, and the memory the package needs is all the run takes.
#include "GreetingPages.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace od;

namespace {

using odtest::SecondsSince;

using TClock = std::chrono::steady_clock;

// Noise is the slowest to decode: every block carries many coefficients.
TBitmap NoisePicture(int w, int h) {
  TBitmap b(w, h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = seed >> 8;
    }
  }
  return b;
}

// A mask of the picture's size whose rows hold runs of 64 pixels of the four levels and none.
TDynIntArray StripedMask(int w, int h) {
  TDynIntArray code{w, h};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 64)
      code.push_back(std::min(64, w - x) * 10 + (x / 64 + y) % 5);
  return code;
}

// A page of 15 MB: two letters of the largest size with spaces between them, which never
// end a line (every few thousand of them the line is measured again), in a family of a long
// name that the system does not have.
std::string LargeLettersPage() {
  std::string page =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Quite A Long Family Name Nobody Has Here;}}\\fs3276 W";
  page.resize((15u << 20) - 2, ' ');
  return page + "W}";
}

enum class TStall {
  SetUp,     // the content's set-up, from the window's appearance on
  FirstPage, // the first page's reading, five seconds after the scene first shows
};

struct THostile {
  const char* Name;
  TStall Stall;
  // The peak memory the package needs, in megabytes, with what it is made of.
  long Megabytes;
  std::function<void(const std::string& dir)> Make; // writes p.odp and g.odg
};

// Named by its case in the test's name and messages.
void PrintTo(const THostile& hostile, std::ostream* out) {
  *out << hostile.Name;
}

const char* SmallPage =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs48 Greetings\\par}";

void WriteSmallGreetings(const std::string& dir) {
  odtest::WriteFile(dir + "/g.odg",
                    BuildGreetingsFile({TGreetingPage{0x0000FFFF, 30, SmallPage}}, true, false));
}

TProjectFileContent SceneContent(std::string sceneJPEG, TDynIntArray mask) {
  TProjectFileContent content = odtest::MovingWaterContent();
  content.SceneJPEG = std::move(sceneJPEG);
  content.MaskCode = std::move(mask);
  return content;
}

const THostile Hostile[] = {
    // Over 300 MB by nature: the decoded scene alone is 256 MB, and the decoder holds the
    // coefficients of every scan (about 200 MB) beside it; then the project's mask is made at
    // the scene's size (256 MB) beside the scene, with the file's 57 MB. About 590 MB.
    {"ProgressiveScene", TStall::SetUp, 650,
     [](const std::string& dir) {
       odtest::WriteFile(
           dir + "/p.odp",
           BuildProjectFile(SceneContent(odtest::ProgressiveJPEG(NoisePicture(16384, 4096), dir, 1),
                                         EncodeMask(odtest::HalfWaterMask(320, 240)))));
       WriteSmallGreetings(dir);
     }},
    // Over 300 MB by nature: the scene and the project's mask at the scene's size, 256 MB
    // each, and the file. About 550 MB.
    {"LargestScene", TStall::SetUp, 600,
     [](const std::string& dir) {
       odtest::WriteFile(dir + "/p.odp", BuildProjectFile(SceneContent(
                                             EncodeJPEG(odtest::PatternPicture(16384, 4096), 90),
                                             StripedMask(16384, 4096))));
       WriteSmallGreetings(dir);
     }},
    // Well under 300 MB: the page file's bytes and its lines, one page at a time.
    {"PageOf15MB", TStall::FirstPage, 300,
     [](const std::string& dir) {
       odtest::WriteFile(dir + "/p.odp", BuildProjectFile(odtest::MovingWaterContent()));
       odtest::WriteFile(
           dir + "/g.odg",
           BuildGreetingsFile({TGreetingPage{0x0000FFFF, 30, LargeLettersPage()}}, true, false));
     }},
    // Nesting is bounded: 15 MB of open groups read in the memory of a small page.
    {"PageOf15MBOfOpenGroups", TStall::FirstPage, 100,
     [](const std::string& dir) {
       odtest::WriteFile(dir + "/p.odp", BuildProjectFile(odtest::MovingWaterContent()));
       std::string page = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Greetings ";
       page.resize(15u << 20, '{');
       odtest::WriteFile(dir + "/g.odg",
                         BuildGreetingsFile({TGreetingPage{0x0000FFFF, 30, page}}, true, false));
     }},
    {"TwentyPagesOf15MB", TStall::FirstPage, 300,
     [](const std::string& dir) {
       odtest::WriteFile(dir + "/p.odp", BuildProjectFile(odtest::MovingWaterContent()));
       const std::vector<TGreetingPage> pages(MaxPages,
                                              TGreetingPage{0x0000FFFF, 3, LargeLettersPage()});
       odtest::WriteFile(dir + "/g.odg", BuildGreetingsFile(pages, true, false));
     }},
    // Scene, thumbnail and mask at the picture limits, over 300 MB by nature: the mask (256 MB),
    // the scene decoded as in ProgressiveScene beside it, then the thumbnail decoded the same
    // way beside both. About 1100 MB.
    {"PictureLimits", TStall::SetUp, 1150,
     [](const std::string& dir) {
       TProjectFileContent content = SceneContent(
           odtest::ProgressiveJPEG(NoisePicture(16384, 4096), dir, 1), StripedMask(16384, 4096));
       content.ThumbnailJPEG = content.SceneJPEG;
       odtest::WriteFile(dir + "/p.odp", BuildProjectFile(content));
       WriteSmallGreetings(dir);
     }},
};

// On a loaded machine the end may come later than the tenth of a second the saver takes:
// still far sooner than any of the stalls, which last seconds.
constexpr double MostSecondsToEnd = 1.5;

// A saver made from a hostile package under its own X server, with its private folder.
class THostileRun {
protected:
  THostileRun() = default;
  THostileRun(int width, int height) : X(width, height) {}

  void Bundle(const std::function<void(const std::string& dir)>& make) {
    make(Dir.Path());
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 240));
    const auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                                       "--project", Dir / "p.odp", "--greetings", Dir / "g.odg",
                                       "--tune", Dir / "t.mid", "-o", Saver},
                                      {}, 120);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ::unlink((Dir / "p.odp").c_str());
    ::unlink((Dir / "g.odg").c_str());
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    Private = Temp + "/ondaris/";
  }

  int Start(const std::vector<std::string>& args, const std::string& err) {
    std::vector<std::string> argv{Saver};
    argv.insert(argv.end(), args.begin(), args.end());
    const int pid = odtest::StartProcess(
        argv, odtest::SaverEnv(X.Display(), Temp, {{"XSCREENSAVER_WINDOW", std::nullopt}}),
        "/dev/null", Dir / err);
    Started.Add(pid);
    return pid;
  }

  // The screen shows the scene: most of it is not black.
  bool SceneShows() const {
    const TBitmap screen = X.Capture();
    int lit = 0, all = 0;
    for (int y = 0; y < screen.Height(); y += 16)
      for (int x = 0; x < screen.Width(); x += 16, ++all)
        lit += screen.Pixel(x, y) != 0;
    return lit * 2 > all;
  }

  // Records and prints what a run measured.
  void Report(const std::string& name, const std::string& what, double seconds, long megabytes) {
    std::printf("%s, %s: ended %.3f s after it was asked, peak memory %ld MB\n", name.c_str(),
                what.c_str(), seconds, megabytes);
    ::testing::Test::RecordProperty(what + " seconds", std::to_string(seconds));
    ::testing::Test::RecordProperty(what + " MB", std::to_string(megabytes));
  }

  odtest::TXvfb X;
  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver";
  std::string Temp, Private;
  odtest::TStartedProcesses Started;
};

class HostilePackageTest : public ::testing::TestWithParam<THostile>, protected THostileRun {
protected:
  void SetUp() override { Bundle(GetParam().Make); }
  void Report(const std::string& what, double seconds, long megabytes) {
    THostileRun::Report(GetParam().Name, what, seconds, megabytes);
  }
};

} // namespace

// Made once for both: the package's files take seconds to make.
TEST_P(HostilePackageTest, AKeyIntoTheStallAndASignalAtAnyMomentEndTheSaverAtOnce) {
  const THostile& c = GetParam();
  {
    SCOPED_TRACE("a key two seconds into the stall of /s");
    const int pid = Start({"/s"}, "key.err");
    const odtest::TPeakMemory peak(pid);
    ASSERT_TRUE(odtest::WaitFor([&] { return X.AnyWindowMapped(); }, 60))
        << odtest::ReadFile(Dir / "key.err");
    if (c.Stall == TStall::FirstPage) {
      ASSERT_TRUE(odtest::WaitFor([&] { return SceneShows(); }, 60)) << "the scene never showed";
      std::this_thread::sleep_for(
          std::chrono::seconds(5)); // the opening hold, before the first page
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1)
        << "the run ended by itself: " << odtest::ReadFile(Dir / "key.err");
    const auto asked = TClock::now();
    X.XDoTool({"key", "space"});
    const int code = odtest::WaitProcess(pid, 60);
    const double seconds = SecondsSince(asked);
    Report("key in /s", seconds, peak.Megabytes());
    EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "key.err");
    EXPECT_LT(seconds, MostSecondsToEnd);
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private)) << "files were left";
    EXPECT_LT(peak.Megabytes(), c.Megabytes);
  }

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  RecordProperty("seed", std::to_string(seed));
  const unsigned long host = X.CreateWindow(0, 0, 640, 480, true);
  struct TMode {
    const char* Name;
    std::vector<std::string> Args;
  };
  const TMode modes[] = {
      {"/s", {"/s"}},
      {"/c", {"/c"}},
      {"-window-id", {"-window-id", std::to_string(host)}},
  };
  for (const TMode& mode : modes) {
    const double moment = std::uniform_real_distribution<double>(0.0, 5.0)(random);
    char what[96];
    std::snprintf(what, sizeof what, "SIGTERM at %.2f s in %s", moment, mode.Name);
    SCOPED_TRACE(std::string(what) + ", seed " + std::to_string(seed));
    const int pid = Start(mode.Args, "signal.err");
    const odtest::TPeakMemory peak(pid);
    // From the moment the saver has made its own folder: its signal handlers are in place.
    const std::string folder = Private + std::to_string(pid);
    ASSERT_TRUE(odtest::WaitFor([&] { return odtest::Exists(folder); }, 60))
        << odtest::ReadFile(Dir / "signal.err");
    std::this_thread::sleep_for(std::chrono::duration<double>(moment));
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1)
        << "the run ended by itself: " << odtest::ReadFile(Dir / "signal.err");
    const auto asked = TClock::now();
    ::kill(pid, SIGTERM);
    const int code = odtest::WaitProcess(pid, 60);
    const double seconds = SecondsSince(asked);
    Report(what, seconds, peak.Megabytes());
    EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "signal.err");
    EXPECT_LT(seconds, MostSecondsToEnd);
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private)) << "files were left";
    EXPECT_LT(peak.Megabytes(), c.Megabytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, HostilePackageTest, ::testing::ValuesIn(Hostile),
                         [](const ::testing::TestParamInfo<THostile>& info) {
                           return std::string(info.param.Name);
                         });

namespace {

// The saver of one package whose set-up stalls for seconds (the progressive scene).
class StalledSetUpTest : public ::testing::Test, protected THostileRun {
protected:
  void SetUp() override {
    for (const THostile& hostile : Hostile)
      if (std::string(hostile.Name) == "ProgressiveScene") Bundle(hostile.Make);
  }
};

} // namespace

// Every way a run may be ended, while its set-up goes: each ends it at once, and the scene (or
// the dialog's still preview) was still not there when it was asked.
TEST_F(StalledSetUpTest, EveryWayToEndARunEndsItAtOnceWhileItsSetUpGoes) {
  const unsigned long host = X.CreateWindow(0, 0, 640, 480, true);
  struct TWay {
    const char* Name;
    std::vector<std::string> Args;
    std::function<void(int pid)> End;
  };
  // The dialog's client area on the screen, and whether its preview is still blank.
  odtest::TXvfb::TGeometry dialog;
  auto previewBlank = [&] {
    const TBitmap screen = X.Capture();
    return screen.Pixel(dialog.X + 18 + 130, dialog.Y + 19 + 97) == 0x00FFFFFF;
  };
  auto click = [&](int x, int y) {
    X.XDoTool({"mousemove", std::to_string(x), std::to_string(y)});
    X.XDoTool({"click", "1"});
  };
  const TWay ways[] = {
      {"a click in /s",
       {"/s"},
       [&](int) {
         X.XDoTool({"click", "1"});
       }},
      {"the mouse moved in /s",
       {"/s"},
       [&](int) {
         // The first five moves are passed over, the sixth is where the pointer was.
         for (int i = 0; i < 8; ++i)
           X.XDoTool({"mousemove", std::to_string(100 + 40 * i), std::to_string(100 + 30 * i)});
       }},
      {"SIGINT in /s", {"/s"}, [](int pid) { ::kill(pid, SIGINT); }},
      {"SIGHUP in /s", {"/s"}, [](int pid) { ::kill(pid, SIGHUP); }},
      {"Cancel in /c", {"/c"}, [&](int) { click(dialog.X + 344, dialog.Y + 250); }},
      {"the close request in /c",
       {"/c"},
       [&](int) { X.RequestClose(X.FindWindow("Configuration")); }},
      {"SIGINT in /c", {"/c"}, [](int pid) { ::kill(pid, SIGINT); }},
      {"SIGHUP in -window-id",
       {"-window-id", std::to_string(host)},
       [](int pid) { ::kill(pid, SIGHUP); }},
      {"SIGTERM in /p", {"/p", std::to_string(host)}, [](int pid) { ::kill(pid, SIGTERM); }},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    // The window run and the preview draw into the host's window: no window of their own.
    const bool config = way.Args[0] == "/c",
               windowRun = way.Args[0] == "-window-id" || way.Args[0] == "/p";
    const int pid = Start(way.Args, "way.err");
    const odtest::TPeakMemory peak(pid);
    if (config) {
      ASSERT_TRUE(odtest::WaitFor([&] { return X.FindWindow("Configuration") != 0; }, 60))
          << odtest::ReadFile(Dir / "way.err");
      dialog = X.Geometry(X.FindWindow("Configuration"));
    } else if (!windowRun) {
      ASSERT_TRUE(odtest::WaitFor([&] { return X.AnyWindowMapped(); }, 60))
          << odtest::ReadFile(Dir / "way.err");
    } else {
      ASSERT_TRUE(
          odtest::WaitFor([&] { return odtest::Exists(Private + std::to_string(pid)); }, 60));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The set-up still goes: the scene is not on the screen, the dialog's preview is blank.
    if (config) {
      ASSERT_TRUE(previewBlank()) << "the project was loaded before the dialog answered";
    } else if (!windowRun) {
      ASSERT_FALSE(SceneShows()) << "the set-up was done before the run was ended";
    }
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1) << odtest::ReadFile(Dir / "way.err");
    const auto asked = TClock::now();
    way.End(pid);
    const int code = odtest::WaitProcess(pid, 60);
    const double seconds = SecondsSince(asked);
    Report("StalledSetUp", way.Name, seconds, peak.Megabytes());
    EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "way.err");
    EXPECT_LT(seconds, MostSecondsToEnd);
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private)) << "files were left";
    EXPECT_EQ(odtest::ReadFile(Dir / "way.err").find("cancelled"), std::string::npos)
        << odtest::ReadFile(Dir / "way.err");
  }
}

namespace {

// Pages that cost much to lay out or draw on a 1080p screen, each made here.
std::string PageHead() {
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\uc1";
}
// Letters at size 0: thousands of lines of no height.
std::string ZeroSizeLettersPage(std::size_t bytes) {
  std::string page = PageHead() + "\\fs0 ";
  const std::string words = "Greetings from the lake ";
  while (page.size() < bytes)
    page += words;
  return page + "}";
}
// 150 000 colour emoji at size 1 (2.5 MB): a screen full of them.
std::string SmallEmojiPage() {
  std::string page = PageHead() + "\\fs1 ";
  for (int i = 0; i < 150000; ++i)
    page += i % 2 ? "\\u-10179?\\u-8704?" : "\\u-10179?\\u-8567?";
  return page + "}";
}
// Lines of a letter under 60 000 Hebrew points at size 2.
std::string HebrewPointsPage() {
  std::string line = "\\u1488?";
  for (int i = 0; i < 60000; ++i)
    line += "\\u" + std::to_string(0x05B0 + i % 13) + "?";
  std::string page = PageHead() + "\\fs2 ";
  for (int i = 0; i < 8; ++i)
    page += line + "\\par ";
  return page + "}";
}

struct TCostlyPage {
  const char* Name;
  std::function<std::string()> Make;
};

const TCostlyPage CostlyPages[] = {
    {"ZeroSize15MB", [] { return ZeroSizeLettersPage(15u << 20); }},
    {"ZeroSize1MB", [] { return ZeroSizeLettersPage(1u << 20); }},
    {"SmallEmoji", SmallEmojiPage},
    {"HebrewPoints", HebrewPointsPage},
};

void PrintTo(const TCostlyPage& page, std::ostream* out) {
  *out << page.Name;
}

class CostlyPageTest : public ::testing::TestWithParam<TCostlyPage>, protected THostileRun {
protected:
  CostlyPageTest() : THostileRun(1920, 1080) {}
  void SetUp() override {
    Bundle([](const std::string& dir) {
      odtest::WriteFile(dir + "/p.odp", BuildProjectFile(odtest::MovingWaterContent()));
      odtest::WriteFile(
          dir + "/g.odg",
          BuildGreetingsFile({TGreetingPage{0x0000FFFF, 30, GetParam().Make()}}, true, false));
    });
  }
};

} // namespace

// The page is due five seconds after the scene shows; a key, SIGTERM or SIGINT a second after
// that ends /s at once, and SIGTERM or SIGINT the window run, however long the page takes to
// lay out and draw.
TEST_P(CostlyPageTest, AKeyOrASignalAtThePageChangeEndsTheRunAtOnce) {
  const unsigned long host = X.CreateWindow(0, 0, 1920, 1080, false);
  struct TWay {
    const char* Name;
    bool WindowRun;
    std::function<void(int pid)> End;
  };
  const TWay ways[] = {
      {"a key in /s", false,
       [&](int) {
         X.XDoTool({"key", "space"});
       }},
      {"SIGTERM in /s", false, [](int pid) { ::kill(pid, SIGTERM); }},
      {"SIGINT in /s", false, [](int pid) { ::kill(pid, SIGINT); }},
      {"SIGTERM in the window run", true, [](int pid) { ::kill(pid, SIGTERM); }},
      {"SIGINT in the window run", true, [](int pid) { ::kill(pid, SIGINT); }},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    if (way.WindowRun) X.MapWindow(host);
    const int pid =
        Start(way.WindowRun ? std::vector<std::string>{"-window-id", std::to_string(host)}
                            : std::vector<std::string>{"/s"},
              "way.err");
    const odtest::TPeakMemory peak(pid);
    if (!way.WindowRun) {
      ASSERT_TRUE(odtest::WaitFor([&] { return X.AnyWindowMapped(); }, 60))
          << odtest::ReadFile(Dir / "way.err");
    }
    ASSERT_TRUE(odtest::WaitFor([&] { return SceneShows(); }, 60)) << "the scene never showed";
    std::this_thread::sleep_for(std::chrono::seconds(6)); // a second after the page's change
    ASSERT_EQ(odtest::WaitProcess(pid, 0), -1) << odtest::ReadFile(Dir / "way.err");
    const auto asked = TClock::now();
    way.End(pid);
    const int code = odtest::WaitProcess(pid, 60);
    const double seconds = SecondsSince(asked);
    Report(GetParam().Name, way.Name, seconds, peak.Megabytes());
    EXPECT_EQ(code, 0) << odtest::ReadFile(Dir / "way.err");
    EXPECT_LT(seconds, 1.0);
    EXPECT_TRUE(odtest::OnlyTheLockFileLeft(Private)) << "files were left";
    if (way.WindowRun) X.UnmapWindow(host);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, CostlyPageTest, ::testing::ValuesIn(CostlyPages),
                         [](const ::testing::TestParamInfo<TCostlyPage>& info) {
                           return std::string(info.param.Name);
                         });
