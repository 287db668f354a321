// The frames of the full-screen run, hashed: fitted scene, water with scattered and
// perspective sources, rain or snow, and a page composed over them at several levels.
#include "FStndAlneScr.h"
#include "uODProject.h"
#include "uRandom.h"
#include "uResizer.h"
#include "uWaveUtil.h"
#include "uWorkers.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

constexpr int SceneW = 200, SceneH = 150, ScreenW = 320, ScreenH = 240;

uint64_t Hash(const TBitmap& b, uint64_t h = 1469598103934665603ull) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      h ^= b.Pixel(x, y);
      h *= 1099511628211ull;
    }
  return h;
}

// A scene with detail, four regions below a wavy shore (region 2 with a dry island), and
// sources that use every kind of displacement.
void MakeProject(TProject& project, int weatherKind) {
  project.Scene().SetSize(SceneW, SceneH);
  project.Mask().SetSize(SceneW, SceneH);
  for (int y = 0; y < SceneH; ++y)
    for (int x = 0; x < SceneW; ++x) {
      const uint32_t px = (uint32_t(x * 7 + y) & 255) << 16 | (uint32_t(y * 5) & 255) << 8 | uint32_t((x * y) & 255);
      project.Scene().SetPixel(x, y, px);
      int level = 0;
      if (y > 50 + (x % 23) / 3) level = 1 + (x * 4 / SceneW + y / 40) % 4;
      if (level == 3 && y > 90 && y < 110 && x > 120 && x < 150) level = 0;
      project.Mask().SetPixel(x, y, MaskColor(level));
    }
  project.GetWaveParam(0) = TWaveParam{4, 9, 7, 1, 1, 1, 0, 0, 360, 20, 0};
  project.GetWaveParam(1) = TWaveParam{3, 14, 11, 0, 1, 1, 1, 0, 360, 0, 0};
  project.GetWaveParam(2) = TWaveParam{5, 6, 5, 1, 0, 1, 0, 0, 180, 9, 0};
  project.GetWaveParam(3) = TWaveParam{2, 3, 13, 0, 1, 0, 0, 0, 270, 0, 0};
  project.Weather() = TWeatherParam{weatherKind, 300, 12, 70, 25, 0};
  project.SetSpeed(90);
}

// A page layer: the key colour with a block of text-like stripes and a solid band.
TBitmap MakePage() {
  TBitmap page(ScreenW, ScreenH);
  page.Fill(PageKeyColor);
  for (int y = 20; y < 60; ++y)
    for (int x = 30; x < 290; ++x)
      if ((x / 3 + y / 4) % 3) page.SetPixel(x, y, 0x00FFD75E);
  for (int y = 150; y < 190; ++y)
    for (int x = 0; x < ScreenW; ++x) page.SetPixel(x, y, 0x00203040 + uint32_t(x));
  return page;
}

struct TRunHashes {
  uint64_t Fitted = 0, Frames = 0;
};

// Frames as the full-screen window makes them (the water composed, the weather drawn through
// the page) or from CurrentFrame, the weather frame that odpack and the preview show.
TRunHashes RunFrames(int weatherKind, bool asTheWindowDoes) {
  TProject project;
  MakeProject(project, weatherKind);
  FitToScreen(project, ScreenW, ScreenH);
  TRunHashes out;
  out.Fitted = Hash(project.Mask(), Hash(project.Scene()));
  TWaveGenerator generator;
  generator.SetProject(&project);
  SetFixedRandomSeed(4242);
  generator.Prepare();
  generator.SetWeather(weatherKind > 0);
  const TBitmap page = MakePage();
  std::vector<TPageSpan> spans;
  FindPageSpans(page, spans);
  TBitmap back(ScreenW, ScreenH);
  const int levels[] = {0, 37, 50, 100, 63, 1, 99, 100};
  out.Frames = 1469598103934665603ull;
  for (int level : levels) {
    if (asTheWindowDoes) {
      generator.NextWaterFrame();
      Compose(page, spans, generator.WaterFrame(), level, RowsOf(back));
      TPagePlotter weather(page, level, RowsOf(back));
      generator.DrawWeather(weather);
    } else {
      generator.NextFrame();
      Compose(page, spans, generator.CurrentFrame(), level, RowsOf(back));
    }
    out.Frames = Hash(back, out.Frames);
  }
  SetFixedRandomSeed(std::nullopt);
  return out;
}

} // namespace

// The hashes of the frames as the single-threaded engine made them, before the work was
// split into bands: every change of the frame path must give the same pictures.
TEST(FrameIdentity, FramesMatchTheRecordedPictures) {
  struct Case {
    const char* Name;
    int WeatherKind;
    uint64_t Frames;
  } const cases[] = {
      {"water", 0, 0x7c93892dcc20a6b6ull},
      {"water and snow", 1, 0x9e472d0c36434dd6ull},
      {"water and rain", 2, 0x416a4a7010a0ac6bull},
  };
  for (int threads : {1, 8}) {
    SetWorkerThreads(threads);
    for (const Case& c : cases)
      for (bool window : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.Name << ", " << threads << " threads"
                                        << (window ? ", as the window draws" : ", from CurrentFrame"));
        const TRunHashes h = RunFrames(c.WeatherKind, window);
        EXPECT_EQ(h.Fitted, 0x941cb51ba40d0f3cull);
        EXPECT_EQ(h.Frames, c.Frames);
      }
  }
  SetWorkerThreads(0);
}
