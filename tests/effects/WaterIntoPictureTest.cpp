#include "MaskCode.h"
#include "Project.h"
#include "Random.h"
#include "WaveGenerator.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

constexpr int W = 150, H = 110;

// Four regions that touch one another and the picture's edges, a dry hole in the first and
// dry columns between the others: sources with and without scatter, perspective and plain.
void MakeProject(TProject& p, int amplitude) {
  p.Scene().SetSize(W, H);
  p.Mask().SetSize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      p.Scene().SetPixel(x, y, static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x));
      int level = 0;
      if (y < 50)
        level = (x - 70) * (x - 70) + (y - 20) * (y - 20) < 100 ? 0 : 1;
      else if (x < 60)
        level = 2;
      else if (x >= 64 && x < 110)
        level = 3;
      else if (x >= 113)
        level = y > 80 ? 4 : 2;
      p.Mask().SetPixel(x, y, level > 0 ? MaskColor(level) : 0u);
    }
  for (int k = 0; k < 4; ++k) {
    TWaveParam& w = p.GetWaveParam(k);
    w.Amplitude = amplitude + 2 * k;
    w.Frequency = 3 + k;
    w.Period = 360 - 40 * k;
    w.PhaseStep = 17 + 9 * k;
    w.PhaseIncreasing = k % 2;
    w.ShiftHorizontal = k != 2;
    w.ShiftVertical = true;
    w.Perspective = k == 1 || k == 3;
    w.Scatter = k == 1 ? 9 : (k == 3 ? 30 : 0);
  }
  p.SetSpeed(100);
}

// With dropMask, B lets go of its project's mask while it prepares.
struct TTwins {
  TProject ProjectA, ProjectB;
  TWaveGenerator A, B; // A draws into its water frame, B into pictures
  explicit TTwins(int amplitude, bool dropMask = false) {
    MakeProject(ProjectA, amplitude);
    MakeProject(ProjectB, amplitude);
    A.SetProject(&ProjectA);
    B.SetProject(&ProjectB);
    B.SetKeptShare(0); // a small picture: most of its water lies near an edge
    SetFixedRandomSeed(99);
    A.Prepare();
    SetFixedRandomSeed(99);
    B.Prepare(dropMask);
    SetFixedRandomSeed(std::nullopt);
    EXPECT_NO_THROW(Validate(B.Plan())); // its kept runs cover what frames leave
  }
};

// The pixels of picture that water can write, against the water frame.
::testing::AssertionResult SameWater(const TWaveGenerator& g, const TBitmap& picture,
                                     const TBitmap& water) {
  for (int y = 0; y < H; ++y)
    for (int x = g.WaterSpans()[y].Start; x < g.WaterSpans()[y].End; ++x)
      if (picture.Pixel(x, y) != water.Pixel(x, y))
        return ::testing::AssertionFailure()
               << "at " << x << "," << y << ": " << picture.Pixel(x, y) << " against "
               << water.Pixel(x, y);
  return ::testing::AssertionSuccess();
}

} // namespace

// Two pictures taken in turn and covered with other pixels between their frames (as the page
// and the weather cover them) still get the water frame's pixels wherever water can write,
// on one thread and in bands on many; and a frame without a picture afterwards makes the same
// water frame as a generator that never wrote into pictures.
TEST(WaterIntoPicture, PicturesGetTheWaterFramesPixels) {
  for (int threads : {1, 6}) {
    SetWorkerThreads(threads);
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TTwins t(4);
    TBitmap pictures[2] = {TBitmap(W, H), TBitmap(W, H)};
    for (int frame = 0; frame < 40; ++frame) {
      TBitmap& picture = pictures[frame % 3 == 0 ? 0 : 1];
      t.A.NextWaterFrame();
      ASSERT_TRUE(t.B.StartWaterFrame(RowsOf(picture)));
      Workers().ForRows(H, 7, [&](int from, int to) { t.B.PictureRows(from, to); });
      t.B.FinishWaterFrame();
      ASSERT_TRUE(SameWater(t.B, picture, t.A.WaterFrame())) << "frame " << frame;
      EXPECT_EQ(t.B.Phase(3), t.A.Phase(3));
      for (int y = 0; y < H; y += 1 + frame % 3)
        for (int x = frame % 5; x < W; x += 2)
          picture.SetPixel(x, y, 0x00ABCDEFu + static_cast<uint32_t>(x));
    }
    for (int frame = 0; frame < 3; ++frame) {
      t.A.NextWaterFrame();
      t.B.NextWaterFrame();
    }
    EXPECT_TRUE(t.B.WaterFrame() == t.A.WaterFrame());
  }
  SetWorkerThreads(0);
}

// The water goes into a picture only where it can be exact: the picture has the water's size
// and rows of its width, and the shifts stay within the distances the generator keeps.
TEST(WaterIntoPicture, OnlyPicturesAndWavesThatFit) {
  TTwins t(4);
  TBitmap wide(W + 1, H), picture(W, H);
  const TPixelRows strided{wide.ScanLine(0), W, H, W + 1};
  EXPECT_FALSE(t.B.StartWaterFrame(strided));
  t.B.WaterRows(0, H);
  t.B.FinishWaterFrame();
  EXPECT_FALSE(t.B.StartWaterFrame(RowsOf(wide)));
  t.B.WaterRows(0, H);
  t.B.FinishWaterFrame();
  t.A.NextWaterFrame();
  t.A.NextWaterFrame();
  EXPECT_TRUE(t.B.WaterFrame() == t.A.WaterFrame());

  TTwins big(90); // shifts too large to keep the few pixels a frame may leave
  EXPECT_FALSE(big.B.StartWaterFrame(RowsOf(picture)));
}

// A generator that drops the project's mask while it prepares makes the same frames.
TEST(WaterIntoPicture, PreparingWithoutKeepingTheMaskMakesTheSameFrames) {
  TTwins t(4, true);
  EXPECT_TRUE(t.ProjectB.Mask().Empty());
  EXPECT_FALSE(t.ProjectA.Mask().Empty());
  for (int frame = 0; frame < 5; ++frame) {
    t.A.NextWaterFrame();
    t.B.NextWaterFrame();
    ASSERT_TRUE(t.A.WaterFrame() == t.B.WaterFrame()) << "frame " << frame;
  }
}

// Where a frame would keep more than the share of the water's pixels it is given, the water
// goes into the water frame and its copy instead; a share that lets it in again gives the same
// water.
TEST(WaterIntoPicture, ManyKeptPixelsKeepTheWaterFrame) {
  TTwins t(4);
  TBitmap picture(W, H);
  ASSERT_TRUE(t.B.StartWaterFrame(RowsOf(picture)));
  t.B.PictureRows(0, H);
  t.B.FinishWaterFrame();
  t.A.NextWaterFrame();
  t.B.SetKeptShare(1000000);
  EXPECT_FALSE(t.B.StartWaterFrame(RowsOf(picture)));
  t.B.WaterRows(0, H);
  t.B.FinishWaterFrame();
  t.A.NextWaterFrame();
  EXPECT_TRUE(t.B.WaterFrame() == t.A.WaterFrame());
  t.B.SetKeptShare(0);
  ASSERT_TRUE(t.B.StartWaterFrame(RowsOf(picture)));
  t.B.PictureRows(0, H);
  t.B.FinishWaterFrame();
  t.A.NextWaterFrame();
  EXPECT_TRUE(SameWater(t.B, picture, t.A.WaterFrame()));
}
