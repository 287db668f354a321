// The full-screen run over several displays, with the displays given to the form: the X
// servers here offer one display, so the layout is injected and the windows are real.
#include "FullScreenRun.h"
#include "GreetingPages.h"
#include "MaskCode.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace od;

TEST(ExtraScreens, EachDisplayShowsTheSceneFittedToItsOwnSize) {
  odtest::TXvfb x(1280, 480);
  odtest::TScratchTemp temp;
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string project = temp.Dir() / "p.odp", greetings = temp.Dir() / "g.odg";
  odtest::WriteFile(project, BuildProjectFile(odtest::MovingWaterContent()));
  odtest::WriteFile(greetings, BuildGreetingsFile({}, false, false));

  // Each window shows the project fitted to its own display, at its own corner. Fitted
  // before the run starts: its set-up gives the worker pool jobs while it goes.
  struct TExpected {
    TProject Project;
    int X;
  } expected[2];
  expected[0].X = 0;
  expected[1].X = 800;
  const int sizes[2][2] = {{800, 480}, {480, 360}};
  for (int i = 0; i < 2; ++i) {
    expected[i].Project.LoadFromFile(project);
    FitToScreen(expected[i].Project, sizes[i][0], sizes[i][1]);
  }

  TApplication& app = TApplication::Instance();
  TFullScreenRun form(project, temp.Dir() / "no-tune.mid", greetings);
  app.MainForm = &form;
  form.ExtraDisplays = {{800, 0, 480, 360, 0}};
  form.ShowFullScreen("fmStndAlneScr", {0, 0, 800, 480, 0});
  ASSERT_EQ(form.ExtraScreens.size(), 1u);
  auto shows = [&](const TBitmap& screen, const TExpected& e) {
    const TBitmap& scene = e.Project.Scene();
    for (int y = 0; y < scene.Height(); ++y)
      for (int xx = 0; xx < scene.Width(); ++xx)
        if (MaskLevel(e.Project.Mask().Pixel(xx, y)) == 0 &&
            screen.Pixel(e.X + xx, y) != scene.Pixel(xx, y))
          return false;
    return true;
  };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      app.ProcessMessages();
      form.FrameHandler();
    }
  };
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        frames(5);
        const TBitmap screen = x.Capture();
        return shows(screen, expected[0]) && shows(screen, expected[1]);
      },
      30))
      << "the scene is not on both displays";
  // The water of the second display moves too.
  const TBitmap first = x.Capture();
  EXPECT_TRUE(odtest::WaitFor(
      [&] {
        frames(5);
        const TBitmap now = x.Capture();
        int changed = 0;
        for (int y = 180; y < 360; ++y)
          for (int xx = 800; xx < 1280; ++xx)
            changed += now.Pixel(xx, y) != first.Pixel(xx, y);
        return changed > 500;
      },
      30))
      << "the second display's water stands still";
  form.Close();
  EXPECT_TRUE(form.ExtraScreens.empty());
  ::unsetenv("DISPLAY");
}

// A page that costs much to lay out and draw: the further display's layer is drawn on the
// page's thread too, so no frame of the run (the page change's included) waits for it, and
// the page shows on both displays.
TEST(ExtraScreens, APageCostlyToDrawKeepsEveryFrameShort) {
  odtest::TXvfb x(1280, 480);
  odtest::TScratchTemp temp;
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A line of large letters, then lines of a letter under 20 000 Hebrew points each.
  std::string page =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\uc1\\qc\\fs96 Greetings\\par\\fs2 ";
  for (int line = 0; line < 40; ++line) {
    page += "\\u1488?";
    for (int i = 0; i < 20000; ++i)
      page += "\\u" + std::to_string(0x05B0 + i % 13) + "?";
    page += "\\par ";
  }
  page += "}";
  const std::string project = temp.Dir() / "p.odp", greetings = temp.Dir() / "g.odg";
  odtest::WriteFile(project, BuildProjectFile(odtest::MovingWaterContent()));
  odtest::WriteFile(greetings,
                    BuildGreetingsFile({TGreetingPage{0x0000FFFF, 60, page}}, false, false));
  using TClock = std::chrono::steady_clock;
  auto since = [](TClock::time_point t) {
    return std::chrono::duration<double>(TClock::now() - t).count();
  };
  // What the further display's frame of the page change drew before.
  const auto drawStart = TClock::now();
  TSparsePicture alone(480, 360, PageKeyColor);
  RenderPage(alone, LayOutPage(page, 480, 360), TColor(0x0000FFFF));
  const double drawSeconds = since(drawStart);

  TApplication& app = TApplication::Instance();
  TFullScreenRun form(project, temp.Dir() / "no-tune.mid", greetings);
  app.MainForm = &form;
  form.ExtraDisplays = {{800, 0, 480, 360, 0}};
  form.ShowFullScreen("fmStndAlneScr", {0, 0, 800, 480, 0});
  // Yellow pixels of the page in a display's part of the screen.
  auto yellow = [&](const TBitmap& screen, int left, int right) {
    int n = 0;
    for (int y = 0; y < 360; ++y)
      for (int xx = left; xx < right; ++xx)
        n += screen.Pixel(xx, y) == 0x00FFFF00;
    return n;
  };
  double slowest = 0;
  const bool shown = odtest::WaitFor(
      [&] {
        for (int i = 0; i < 5; ++i) {
          app.ProcessMessages();
          const auto start = TClock::now();
          form.FrameHandler();
          if (form.Script && form.Script->PageNumber() > 0)
            slowest = std::max(slowest, since(start));
        }
        const TBitmap screen = x.Capture();
        return yellow(screen, 0, 800) > 100 && yellow(screen, 800, 1280) > 100;
      },
      90);
  std::printf("the page is drawn in %.3f s at the further display's size; the slowest frame "
              "from its change on took %.3f s\n",
              drawSeconds, slowest);
  EXPECT_TRUE(shown) << "the page is not on both displays";
  ASSERT_GT(drawSeconds, 0.15) << "the page is not costly enough to show anything";
  EXPECT_LT(slowest, std::max(0.1, drawSeconds / 2));
  form.Close();
  ::unsetenv("DISPLAY");
}
