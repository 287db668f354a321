#include "Canvas.h"
#include "ProjectFixture.h"
#include "Rain.h"
#include "Random.h"
#include "Snow.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

using namespace od;

namespace {
// Three different channel values, so a grey streak pixel can't equal the background and CountNot
// misses none of them.
constexpr uint32_t Back = 0x00102030;

TBitmap Blank(int w, int h) {
  return odtest::Filled(w, h, Back);
}
using odtest::CountNot;

// The rain or snow made to fall over pictures of picture's size.
template <class TWeather> void FallOver(TWeather& weather, const TBitmap& picture) {
  weather.Width = picture.Width();
  weather.Height = picture.Height();
}

// One frame of the rain or snow drawn on picture.
template <class TWeather> void Step(TWeather& weather, TBitmap& picture) {
  TBitmapPlotter plotter(picture);
  weather.NextFrame(plotter);
}

TRain OneDrop(const TBitmap& target, double x, double y, int speed, int length, int weatherAngle) {
  TRain rain;
  FallOver(rain, target);
  rain.SetCount(1);
  rain.Reset();
  rain.Drops()[0] = TDrop{x, y, speed, length};
  rain.SpeedIndex = 10;
  rain.SpeedPercent = 100;
  rain.Angle = 180 - weatherAngle;
  rain.DropLengthFactor = 30;
  return rain;
}
} // namespace

TEST(Rain, StreaksHaveADarkUpperTwoThirds) {
  TBitmap b = Blank(60, 80);
  TRain rain = OneDrop(b, 20, 1, 3, 2, 90);
  Step(rain, b); // falls 9 pixels straight down: top end at (20, 10)
  EXPECT_DOUBLE_EQ(rain.Drops()[0].Y, 10);
  EXPECT_NEAR(rain.Drops()[0].X, 20, 1e-9);
  // Length 2 x speed 3 x 3.0 = 18 pixels: 12 of grey 167, then 6 of grey 227.
  for (int y = 10; y < 22; ++y)
    EXPECT_EQ(b.Pixel(20, y), 0x00A7A7A7u) << y;
  for (int y = 22; y < 28; ++y)
    EXPECT_EQ(b.Pixel(20, y), 0x00E3E3E3u) << y;
  EXPECT_EQ(b.Pixel(20, 28), Back);
  EXPECT_EQ(CountNot(b, Back), 18);

  struct Case {
    int Speed;
    uint32_t Dark, Bright;
  };
  for (Case c : {Case{2, 158, 218}, {4, 195, 255}}) {
    TBitmap p = Blank(10, 60);
    TRain r = OneDrop(p, 5, 0, c.Speed, 4, 90);
    Step(r, p);
    int y0 = static_cast<int>(r.Drops()[0].Y + 0.5);
    EXPECT_EQ(p.Pixel(5, y0) & 0xFF, c.Dark);
    EXPECT_EQ(p.Pixel(5, y0 + 4 * c.Speed * 3 - 1) & 0xFF, c.Bright);
  }
}

TEST(Rain, MovesAndWrapsAroundTheEdges) {
  TBitmap b = Blank(100, 50);
  // Weather angle 0: one pixel left per pixel of fall, back at X = W once below -20.
  TRain left = OneDrop(b, -14, 10, 2, 1, 0);
  Step(left, b);
  EXPECT_DOUBLE_EQ(left.Drops()[0].X, -20); // exactly -20 stays
  Step(left, b);
  EXPECT_DOUBLE_EQ(left.Drops()[0].X, 100);
  TRain right = OneDrop(b, 119, 10, 2, 1, 180);
  Step(right, b);
  EXPECT_DOUBLE_EQ(right.Drops()[0].X, -20);
  // Exactly H + 20 stays; beyond it restarts at -20 with X unchanged.
  TRain edge = OneDrop(b, 30, 70 - 6, 2, 1, 90);
  Step(edge, b);
  EXPECT_DOUBLE_EQ(edge.Drops()[0].Y, 70);
  TBitmap clean = Blank(100, 50);
  TRain over = OneDrop(clean, 30, 64.5, 2, 1, 90);
  over.DropLengthFactor = 0; // streaks of no length: nothing drawn, the drop still moves
  Step(over, clean);
  EXPECT_DOUBLE_EQ(over.Drops()[0].Y, -20);
  EXPECT_DOUBLE_EQ(over.Drops()[0].X, 30);
  EXPECT_EQ(CountNot(clean, Back), 0);
}

TEST(Rain, HostileDropLengthsDrawClippedStreaksAtOnce) {
  // Streaks of 2^31-1 tenths (or negative ones) reach far past the picture; each frame
  // still walks only the picture's pixels.
  for (int32_t length : {INT32_MAX, INT32_MIN, -40}) {
    TBitmap b = Blank(64, 48);
    TRain rain;
    FallOver(rain, b);
    rain.SetCount(1000);
    SetFixedRandomSeed(5);
    rain.Reset();
    SetFixedRandomSeed(std::nullopt);
    rain.SpeedIndex = 10;
    rain.SpeedPercent = 100;
    rain.Angle = 180 - 80;
    rain.DropLengthFactor = length;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 10; ++frame) {
      b.Fill(Back);
      Step(rain, b);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << length;
    EXPECT_GT(CountNot(b, Back), 64 * 48 / 4) << length; // the streaks cross the picture
  }
}

TEST(Rain, CountIsLimited) {
  TBitmap b = Blank(50, 50);
  TRain rain;
  FallOver(rain, b);
  for (auto [n, expect] :
       {std::pair{5000, 1000}, std::pair{0, 0}, std::pair{-3, 0}, std::pair{7, 7}}) {
    rain.SetCount(n);
    rain.Reset();
    EXPECT_EQ(rain.Drops().size(), static_cast<std::size_t>(expect));
  }
  rain.SetCount(0);
  rain.Reset();
  rain.SpeedPercent = 100;
  rain.DropLengthFactor = 20;
  Step(rain, b);
  EXPECT_EQ(CountNot(b, Back), 0);
  RandSeed = 99;
  rain.SetCount(1000);
  rain.Reset();
  for (const TDrop& d : rain.Drops()) {
    EXPECT_TRUE(d.Speed >= 2 && d.Speed <= 4);
    EXPECT_TRUE(d.Length >= 1 && d.Length <= 4);
    EXPECT_TRUE(d.X >= 0 && d.X < 50 && d.Y >= 0 && d.Y < 50);
  }
}

TEST(Snow, MovesDriftsAndWraps) {
  TBitmap b = Blank(100, 60);
  TSnow snow;
  FallOver(snow, b);
  snow.SetCount(1);
  snow.Reset();
  snow.SpeedIndex = 10;
  snow.SpeedPercent = 100;
  snow.Flakes()[0] = TFlake{50, 10, 3, -1};
  Step(snow, b);
  EXPECT_DOUBLE_EQ(snow.Flakes()[0].Y, 13);
  EXPECT_DOUBLE_EQ(snow.Flakes()[0].X, 49);

  struct Case {
    double X, Y;
    int Drift;
    double ExpectX, ExpectY;
  };
  // Size 2 at u = 1; the picture is 100 x 60.
  for (Case c : {Case{0.99, 5, -1, 100, 7}, Case{99, 5, 1, 99 + 1, 7}, Case{99.5, 5, 1, 0, 7},
                 Case{40, 57, 0, 40, 59}, Case{40, 57.5, 0, 40, 0}}) {
    snow.Flakes()[0] = TFlake{c.X, c.Y, 2, c.Drift};
    RandSeed = 2; // the next Random(20) is 1: the size stays
    Step(snow, b);
    EXPECT_NEAR(snow.Flakes()[0].X, c.ExpectX, 1e-9) << c.X << "," << c.Y;
    EXPECT_NEAR(snow.Flakes()[0].Y, c.ExpectY, 1e-9) << c.X << "," << c.Y;
    EXPECT_EQ(snow.Flakes()[0].Size, 2);
  }
  // u = 0.01 (SpeedIndex 0 at 10 percent): a hundredth of the size per frame.
  snow.SpeedIndex = 0;
  snow.SpeedPercent = 10;
  snow.Flakes()[0] = TFlake{10, 10, 4, 0};
  RandSeed = 2;
  Step(snow, b);
  EXPECT_NEAR(snow.Flakes()[0].Y, 10.04, 1e-12);
}

TEST(Snow, SizeStaysBetweenTwoAndFour) {
  TBitmap b = Blank(200, 150);
  TSnow snow;
  FallOver(snow, b);
  RandSeed = 5;
  snow.SetCount(5000);
  snow.Reset();
  ASSERT_EQ(snow.Flakes().size(), 1000u);
  snow.SpeedIndex = 20;
  snow.SpeedPercent = 500;
  bool changed = false;
  for (int frame = 0; frame < 200; ++frame) {
    Step(snow, b);
    for (const TFlake& f : snow.Flakes()) {
      ASSERT_TRUE(f.Size >= 2 && f.Size <= 4);
      ASSERT_TRUE(f.Drift >= -1 && f.Drift <= 1);
      changed |= f.Size != 3;
    }
  }
  EXPECT_TRUE(changed);
  EXPECT_GT(CountNot(b, Back), 0);
}
