// The demo saver as `make demo` runs it: after 12 seconds the scene with moving water,
// falling snow and the first greeting page. The capture is kept as the README's screenshot.
#include "ImageFiles.h"
#include "Resizer.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

TEST(Demo, ShowsMovingWaterSnowAndTheFirstPageAfter12Seconds) {
  odtest::TXvfb x(1280, 1024);
  odtest::TTempDir dir;
  ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0700), 0);
  const auto start = std::chrono::steady_clock::now();
  int pid =
      odtest::StartProcess({ONDARIS_DEMO_BIN, "/s"}, odtest::SaverEnv(x.Display(), dir / "tmp"),
                           "/dev/null", dir / "err");
  const uint32_t gold = 0x00FFD75E;
  auto count = [](const TBitmap& b, uint32_t value, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int xx = 0; xx < b.Width(); ++xx)
        n += b.Pixel(xx, y) == value;
    return n;
  };
  ASSERT_TRUE(odtest::WaitFor(
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(12); }, 20));
  TBitmap shot;
  // The first page is fully shown from about 8 s to 16 s; poll for it from 12 s on.
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        shot = x.Capture();
        return count(shot, gold, 0, 400) > 2000;
      },
      30))
      << odtest::ReadFile(dir / "err");
  EXPECT_GT(count(shot, 0x00FFFFFF, 0, 1024), 300) << "no snow";
  // The lake (below row 573 of 1024) moves between captures.
  bool moved = odtest::WaitFor(
      [&] {
        TBitmap now = x.Capture();
        int changed = 0;
        for (int y = 600; y < 1000; y += 2)
          for (int xx = 500; xx < 1200; xx += 2)
            changed += now.Pixel(xx, y) != shot.Pixel(xx, y);
        return changed > 5000;
      },
      20);
  EXPECT_TRUE(moved) << "the water stands still";

  TBitmap screenshot(480, 384);
  SmoothResize(shot, screenshot);
  SavePNG(SCREENSHOT_FILE, screenshot);

  x.XDoTool({"key", "space"});
  EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
}
