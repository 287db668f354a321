// The frames of the full-screen run, hashed: fitted scene, water with scattered and
// perspective sources, rain or snow, and a page composed over them at several levels.
#include "FrameComposer.h"
#include "FullScreenRun.h"
#include "MaskCode.h"
#include "Project.h"
#include "Random.h"
#include "Resizer.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>
#include <vector>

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
void MakeProject(TProject& project, int weatherKind, int dropLength = 25, int count = 300) {
  project.Scene().SetSize(SceneW, SceneH);
  project.Mask().SetSize(SceneW, SceneH);
  for (int y = 0; y < SceneH; ++y)
    for (int x = 0; x < SceneW; ++x) {
      const uint32_t px = (uint32_t(x * 7 + y) & 255) << 16 | (uint32_t(y * 5) & 255) << 8 |
                          uint32_t((x * y) & 255);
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
  project.Weather() = TWeatherParam{weatherKind, count, 12, 70, dropLength, 0};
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
    for (int x = 0; x < ScreenW; ++x)
      page.SetPixel(x, y, 0x00203040 + uint32_t(x));
  return page;
}

// A second page: a frame of blocks, and a band across the middle.
TBitmap MakeOtherPage() {
  TBitmap page(ScreenW, ScreenH);
  page.Fill(PageKeyColor);
  for (int y = 90; y < 130; ++y)
    for (int x = 60; x < 260; ++x)
      if (y < 95 || y >= 125 || x < 65 || x >= 255 || (x / 10 + y / 10) % 2)
        page.SetPixel(x, y, 0x00A8E0FF);
  return page;
}

struct TFrameStep {
  int Page; // 0 and 1: the two pages, 2: none
  int Level;
  bool Dry = false; // the weather off for this frame
};

// The weather on for the frame unless it is dry (and never without a kind).
void WeatherFor(TWaveGenerator& generator, int weatherKind, const TFrameStep& step) {
  const bool on = weatherKind > 0 && !step.Dry;
  if (generator.WeatherOn() != on) generator.SetWeather(on);
}

// What both runs below draw with: the project fitted to the screen, its generator prepared
// from a fixed seed, and three pages (two of text, one of nothing) with their spans.
struct TFrameRig {
  TProject Project;
  TWaveGenerator Generator;
  TSparsePicture Pages[3];
  std::vector<TColumnSpan> Spans[3];
  TFrameRig(int weatherKind, int dropLength, int count) {
    MakeProject(Project, weatherKind, dropLength, count);
    FitToScreen(Project, ScreenW, ScreenH);
    Generator.SetProject(&Project);
    Generator.SetKeptShare(0); // the water written into the pictures, small as they are
    SetFixedRandomSeed(4242);
    Generator.Prepare();
    Generator.SetWeather(weatherKind > 0);
    SetFixedRandomSeed(std::nullopt);
    Pages[0].Assign(MakePage(), PageKeyColor);
    Pages[1].Assign(MakeOtherPage(), PageKeyColor);
    Pages[2].SetSize(ScreenW, ScreenH, PageKeyColor);
    for (int i = 0; i < 3; ++i)
      FindPageSpans(Pages[i], Spans[i]);
  }
};

// Frames as the full-screen window puts them on its surface (the water composed band by
// band, the weather drawn through the page, only what may have changed rewritten) or as
// composing CurrentFrame, the weather frame that odpack and the preview show, gives them.
uint64_t RunFrames(int weatherKind, const std::vector<TFrameStep>& steps, bool asTheWindowDoes,
                   int dropLength = 25, int count = 300) {
  TFrameRig rig(weatherKind, dropLength, count);
  TWaveGenerator& generator = rig.Generator;
  const TSparsePicture(&pages)[3] = rig.Pages;
  const std::vector<TColumnSpan>(&spans)[3] = rig.Spans;
  TBitmap screen(ScreenW, ScreenH);
  TFrameComposer composer(ScreenW, ScreenH);
  uint64_t hash = 1469598103934665603ull, version = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TFrameStep step = steps[i];
    WeatherFor(generator, weatherKind, step);
    if (asTheWindowDoes) {
      if (i == 0 || step.Page != steps[i - 1].Page) ++version;
      composer.Frame(generator, pages[step.Page], spans[step.Page], version, step.Level,
                     RowsOf(screen));
    } else {
      generator.NextFrame();
      Compose(pages[step.Page], spans[step.Page], generator.CurrentFrame(), step.Level,
              RowsOf(screen));
    }
    hash = Hash(screen, hash);
  }
  return hash;
}

// Frames that go through both pages and none, at levels up and down.
const std::vector<TFrameStep> PageSteps = {{2, 0},  {0, 0},   {0, 30},  {0, 30},  {0, 60}, {1, 60},
                                           {1, 60}, {2, 100}, {0, 100}, {0, 100}, {1, 45}, {1, 45}};

// The frames as the window draws them, each on the picture that pictures names (0..2, as
// the window's shared pictures are taken in turn when the display server is slow, and a
// third one never drawn on before), hashed like RunFrames. After each frame the rectangles
// that the composer says changed are copied to a picture that stands for the window: it
// must then show the frame whole. With showTheScreen, a picture other than the last gets
// what the window shows before it is drawn on, as Wayland's buffers do.
// With padding, picture 1's rows are that many pixels longer than the picture (the water
// cannot be written into it: the frames on it copy it from the water frame).
uint64_t RunOnPictures(int weatherKind, const std::vector<TFrameStep>& steps,
                       const std::vector<int>& pictures, bool showTheScreen = false,
                       int dropLength = 25, int count = 300, int padding = 0) {
  TFrameRig rig(weatherKind, dropLength, count);
  TWaveGenerator& generator = rig.Generator;
  const TSparsePicture(&pages)[3] = rig.Pages;
  const std::vector<TColumnSpan>(&spans)[3] = rig.Spans;
  TBitmap screens[3] = {TBitmap(ScreenW, ScreenH), TBitmap(ScreenW + padding, ScreenH),
                        TBitmap(ScreenW, ScreenH)};
  // The picture's pixels, without its padding.
  auto seen = [&](const TBitmap& screen) {
    TBitmap picture(ScreenW, ScreenH);
    for (int y = 0; y < ScreenH; ++y)
      for (int x = 0; x < ScreenW; ++x)
        picture.SetPixel(x, y, screen.Pixel(x, y));
    return picture;
  };
  TBitmap window(ScreenW, ScreenH);
  window.Fill(0x00123456);
  TFrameComposer composer(ScreenW, ScreenH);
  composer.PicturesShowTheScreen(showTheScreen);
  uint64_t hash = 1469598103934665603ull, version = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TFrameStep step = steps[i];
    WeatherFor(generator, weatherKind, step);
    if (i == 0 || step.Page != steps[i - 1].Page) ++version;
    TBitmap& screen = screens[pictures[i % pictures.size()]];
    if (showTheScreen && i > 0 &&
        pictures[i % pictures.size()] != pictures[(i - 1) % pictures.size()])
      for (int y = 0; y < ScreenH; ++y)
        for (int x = 0; x < ScreenW; ++x)
          screen.SetPixel(x, y, window.Pixel(x, y));
    composer.Frame(generator, pages[step.Page], spans[step.Page], version, step.Level,
                   TPixelRows{screen.ScanLine(0), ScreenW, ScreenH, screen.Width()});
    EXPECT_LE(composer.Changed().size(), 8u);
    for (const TRect& r : composer.Changed())
      for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
          window.SetPixel(x, y, screen.Pixel(x, y));
    const TBitmap picture = seen(screen);
    EXPECT_TRUE(window == picture)
        << "frame " << i << ": the changed rectangles leave out pixels that changed";
    hash = Hash(picture, hash);
  }
  return hash;
}

// Frames that each take several steps of the animation (a display below 60 Hz), the steps
// before each frame's last taken without a frame, on the pictures that pictures names in turn
// (as RunOnPictures does); or, as the reference, every step made and the frames' last ones
// composed from CurrentFrame. Hashed like RunFrames.
uint64_t RunSteps(int weatherKind, const std::vector<int>& stepsPerFrame,
                  const std::vector<int>& pictures, bool asTheWindowDoes, int padding = 0) {
  TFrameRig rig(weatherKind, 25, 300);
  TWaveGenerator& generator = rig.Generator;
  TBitmap screens[2] = {TBitmap(ScreenW, ScreenH), TBitmap(ScreenW + padding, ScreenH)};
  TFrameComposer composer(ScreenW, ScreenH);
  uint64_t hash = 1469598103934665603ull;
  for (std::size_t i = 0; i < stepsPerFrame.size(); ++i) {
    TBitmap& screen = screens[pictures[i % pictures.size()]];
    const TPixelRows rows{screen.ScanLine(0), ScreenW, ScreenH, screen.Width()};
    TBitmap picture(ScreenW, ScreenH);
    if (asTheWindowDoes) {
      for (int s = 1; s < stepsPerFrame[i]; ++s)
        composer.Step(generator, rows);
      composer.Frame(generator, rig.Pages[0], rig.Spans[0], 1, 50, rows);
      for (int y = 0; y < ScreenH; ++y)
        for (int x = 0; x < ScreenW; ++x)
          picture.SetPixel(x, y, screen.Pixel(x, y));
    } else {
      for (int s = 0; s < stepsPerFrame[i]; ++s)
        generator.NextFrame();
      Compose(rig.Pages[0], rig.Spans[0], generator.CurrentFrame(), 50, RowsOf(picture));
    }
    hash = Hash(picture, hash);
  }
  return hash;
}

} // namespace

// Frames that take two or three steps at a time (a 30 Hz or 24 Hz display, a late frame)
// show what drawing every step shows at those steps: water written into the pictures or
// copied from the water frame, on one picture or two in turn, with rain, snow or neither.
TEST(FrameIdentity, StepsTakenWithoutAFrameLeaveTheFramesOfEveryStep) {
  const std::vector<int> steps = {1, 2, 2, 3, 1, 2, 8, 1, 1, 3, 2, 2};
  for (int kind : {0, 1, 2}) {
    const uint64_t expected = RunSteps(kind, steps, {0}, false);
    for (const std::vector<int>& order : {std::vector<int>{0}, std::vector<int>{0, 1}})
      for (int padding : {0, 5}) {
        SCOPED_TRACE(testing::Message() << "weather " << kind << ", " << order.size() << " pictures"
                                        << (padding ? ", longer rows" : ""));
        EXPECT_EQ(RunSteps(kind, steps, order, true, padding), expected);
      }
  }
  // Not the frames of one step each.
  EXPECT_NE(RunSteps(1, steps, {0}, false), RunSteps(1, std::vector<int>(12, 1), {0}, false));
}

// The hashes of the frames as the single-threaded engine made them before the work was split
// into bands and before frames rewrote only what changed: every change of the frame path
// must give the same pictures, whatever the number of threads.
TEST(FrameIdentity, FramesMatchThePicturesOfTheSingleThreadedEngine) {
  const std::vector<TFrameStep> levels = {{0, 0}, {0, 37}, {0, 50},  {0, 100}, {0, 63},
                                          {0, 1}, {0, 99}, {0, 100}, {0, 100}, {0, 100}};
  struct Case {
    const char* Name;
    int WeatherKind;
    uint64_t Levels, Pages;
  } const cases[] = {
      {"water", 0, 0x0c0bf4936e2f911eull, 0xf85a4b519914fc8bull},
      {"water and snow", 1, 0x6380dd413d315db3ull, 0x40877b6646c8545cull},
      {"water and rain", 2, 0x623db5ccf38229cbull, 0x26cb4e06e278f3e4ull},
  };
  for (int threads : {1, 8}) {
    SetWorkerThreads(threads);
    for (const Case& c : cases)
      for (bool window : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << c.Name << ", " << threads << " threads"
                     << (window ? ", as the window draws" : ", from CurrentFrame"));
        EXPECT_EQ(RunFrames(c.WeatherKind, levels, window), c.Levels);
        EXPECT_EQ(RunFrames(c.WeatherKind, PageSteps, window), c.Pages);
      }
  }
  SetWorkerThreads(0);
  TProject project;
  MakeProject(project, 0);
  FitToScreen(project, ScreenW, ScreenH);
  EXPECT_EQ(Hash(project.Mask(), Hash(project.Scene())), 0x941cb51ba40d0f3cull);
}

// Rain of streaks hundreds of pixels long: more weather pixels than a frame keeps, so the next
// frame composes the rows they touched instead; the window's frames stay those of composing
// the weather frame.
TEST(FrameIdentity, LongStreaksComposeLikeTheWeatherFrame) {
  const std::vector<TFrameStep> steps = {{0, 40}, {0, 40}, {1, 40}, {1, 80}, {2, 80}, {0, 100}};
  EXPECT_EQ(RunFrames(2, steps, true, 20000, 1000), RunFrames(2, steps, false, 20000, 1000));
}

// Frames drawn on two pictures in turn (and once on a new one) are those drawn on one, and
// what each frame says it changed is all that differs from the frame before on the screen,
// whether the pictures keep their own last frame or are given what the screen shows; with
// long streaks too, whose pixels are more than a frame keeps.
TEST(FrameIdentity, FramesOnPicturesTakenInTurnMatchTheFramesOnOne) {
  const std::vector<std::vector<int>> orders = {{0}, {0, 1}, {0, 0, 1, 0, 1, 1, 2, 0, 0, 1, 1, 0}};
  // The level going back and forth in step with the pictures: each picture already shows
  // its page at the level of its next frame, the screen shows it at the other.
  const std::vector<TFrameStep> blinks = {{0, 30}, {0, 60}, {0, 30}, {0, 60},
                                          {0, 30}, {1, 60}, {0, 60}, {0, 30}};
  // The weather gone for a frame now and then: what it drew the frame before must go too.
  const std::vector<TFrameStep> showers = {
      {0, 50}, {0, 50, true}, {0, 50}, {0, 50, true}, {0, 50, true}, {0, 50}, {2, 0, true}, {2, 0}};
  for (bool showTheScreen : {false, true})
    for (int kind : {0, 1, 2})
      for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(testing::Message()
                     << "weather " << kind << ", " << order.size() << " pictures in the order"
                     << (showTheScreen ? ", each given what the screen shows" : ""));
        EXPECT_EQ(RunOnPictures(kind, PageSteps, order, showTheScreen),
                  RunFrames(kind, PageSteps, false));
        EXPECT_EQ(RunOnPictures(kind, blinks, order, showTheScreen),
                  RunFrames(kind, blinks, false));
        EXPECT_EQ(RunOnPictures(kind, showers, order, showTheScreen),
                  RunFrames(kind, showers, false));
      }
  const std::vector<TFrameStep> streaks = {{0, 40}, {0, 40},  {1, 40}, {1, 80},
                                           {2, 80}, {0, 100}, {0, 100}};
  for (bool showTheScreen : {false, true})
    EXPECT_EQ(RunOnPictures(2, streaks, {0, 0, 1, 1, 0, 1, 0}, showTheScreen, 20000, 1000),
              RunFrames(2, streaks, false, 20000, 1000));
}

// Pictures whose rows are longer than the picture, taken in turn with pictures that the water
// is written into straight away: the frames on both are those drawn on one.
TEST(FrameIdentity, PicturesWithLongerRowsMatchThePicturesTheWaterIsWrittenInto) {
  for (bool showTheScreen : {false, true})
    for (int kind : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message()
                   << "weather " << kind
                   << (showTheScreen ? ", each given what the screen shows" : ""));
      EXPECT_EQ(RunOnPictures(kind, PageSteps, {1}, showTheScreen, 25, 300, 5),
                RunFrames(kind, PageSteps, false));
      EXPECT_EQ(RunOnPictures(kind, PageSteps, {0, 1, 1, 0, 0, 1, 2, 1}, showTheScreen, 25, 300, 5),
                RunFrames(kind, PageSteps, false));
    }
}
