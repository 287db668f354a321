// A whole frame sequence compared with a plain model of the water written here from the
// rules themselves: per pixel, with the standard library's rounding and remainders.
#include "Project.h"
#include "Random.h"
#include "WaveGenerator.h"
#include "WorkerPool.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace od;

namespace {

// The picture's size: small, except in the test that needs regions wider than the generator's
// largest clear distance.
int W = 48, H = 36;
const uint32_t Levels[5] = {0x00000000, 0x000000FF, 0x00FF00FF, 0x00FF0000, 0x00FFFF00};

struct TModel {
  std::vector<uint32_t> Scene, Frame;
  std::vector<int> Region; // -1 or source
  int Top[4] = {50000, 50000, 50000, 50000}, Bottom[4] = {0, 0, 0, 0};
  std::vector<int> Scatter[4];
  long long Phase[4] = {0, 0, 0, 0};
  TWaveParam P[4];
  int Speed = 100;

  int At(int x, int y) const { return Region[y * W + x]; }

  void Frame1() {
    double a[4], f[4], da[4] = {}, df[4] = {};
    for (int k = 0; k < 4; ++k) {
      a[k] = P[k].Amplitude;
      f[k] = P[k].Frequency / (360.0 / P[k].Period);
      if (P[k].Perspective) {
        a[k] = 0;
        int span = Bottom[k] - Top[k];
        da[k] = span ? P[k].Amplitude / double(span) : P[k].Amplitude;
        df[k] = span ? f[k] / span : f[k];
      }
    }
    for (int y = 0; y < H; ++y) {
      long long V[4] = {}, U[4] = {};
      for (int k = 0; k < 4; ++k) {
        if (y < Top[k] || y > Bottom[k]) continue;
        if (P[k].Perspective) {
          a[k] += da[k];
          f[k] -= df[k] / 10;
        }
        double theta = (H - y) * f[k] * 360 / H + double(Phase[k]);
        double r = std::nearbyint(theta);
        double cv = std::cos(std::fmod(r, double(P[k].Period)) * M_PI / 180);
        double cu = std::cos(std::fmod(r, 360.0) * M_PI / 180);
        V[k] = std::llrint(cv * a[k]);
        U[k] = std::llrint(cu * a[k]);
      }
      for (int x = 0; x < W; ++x) {
        int k = At(x, y);
        if (k < 0) continue;
        int j = Scatter[k][x];
        long long s = P[k].ShiftVertical ? y + V[k] - j : y - j;
        s = std::min<long long>(std::max<long long>(s, 0), H - 1);
        int d = std::min(std::max(y - j, 0), H - 1);
        long long c =
            P[k].ShiftHorizontal ? std::min<long long>(std::max<long long>(x + U[k], 0), W - 1) : x;
        if (At(int(c), d) == k && At(int(c), int(s)) == k) Frame[d * W + x] = Scene[s * W + c];
      }
    }
    for (int k = 0; k < 4; ++k) {
      long long step = std::llrint(P[k].PhaseStep * (Speed / 100.0));
      Phase[k] += P[k].PhaseIncreasing ? step : -step;
    }
  }
};

// Four regions side by side below a sloping shore, with a dry island in region 3.
int SideBySide(int x, int y) {
  int level = 0;
  if (y > 8 + x / 8) level = 1 + (x / 12);
  if (level == 3 && y > 20 && y < 26 && x > 26 && x < 32) level = 0;
  return level;
}

// Water everywhere, the regions in small blocks: a pixel can be reached from two regions
// below it, and the top row is water that clamped writes reach.
int Blocks(int x, int y) {
  return 1 + (x / 2 + y / 4) % 4;
}

// A wide lake of one source with a dry island, beside a narrow strip of another: most of its
// pixels lie farther from other regions than the waves reach, the rest near a shore.
int Lake(int x, int y) {
  if (x >= 42) return y > 3 ? 3 : 0;
  if (y <= 5 + (x % 5 == 0 ? 2 : 0)) return 0;
  if (y >= 19 && y <= 23 && x >= 18 && x <= 25) return 0;
  return 1;
}

// Four blocks of 160 x 150 below a dry band, sources 1 and 3 crosswise (for a 320 x 310
// picture): a pixel deep in a block has its source row in the other source's block below it.
int Quarters(int x, int y) {
  if (y < 10) return 0;
  return (x < 160) == (y < 160) ? 1 : 3;
}

// Two scattered sources above each other in a 320 x 120 picture: source 3's region below row
// 60 sends teeth of 6 columns every 100 up to row 41 into source 1's, so that the rows above
// the border that source 3's offsets reach hold its region near some columns and far from
// most (and not at all above row 41).
int Teeth(int x, int y) {
  if (y < 8) return 0;
  return y >= 60 || (y > 40 && x % 100 < 6) ? 3 : 1;
}

// Runs the generator and the model side by side over five frames on a scene with four
// regions; returns the number of pixels that differ from the scene in the last frame.
int CompareWithModel(const TWaveParam (&waves)[4], int speed,
                     int (*levelAt)(int, int) = SideBySide) {
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  TProject project;
  project.Scene().SetSize(W, H);
  project.Mask().SetSize(W, H);
  TModel m;
  m.Scene.resize(W * H);
  m.Region.resize(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t px = (uint32_t(x * 5) << 16) | (uint32_t(y * 7) << 8) | uint32_t((x * y) & 255);
      project.Scene().SetPixel(x, y, px);
      m.Scene[y * W + x] = px;
      const int level = levelAt(x, y);
      project.Mask().SetPixel(x, y, Levels[level]);
      m.Region[y * W + x] = level - 1;
      if (level > 0) {
        m.Top[level - 1] = std::min(m.Top[level - 1], y);
        m.Bottom[level - 1] = std::max(m.Bottom[level - 1], y);
      }
    }
  for (int k = 0; k < 4; ++k)
    project.GetWaveParam(k) = m.P[k] = waves[k];
  project.SetSpeed(m.Speed = speed);

  TWaveGenerator g;
  g.SetProject(&project);
  SetFixedRandomSeed(2024);
  g.Prepare();
  SetFixedRandomSeed(std::nullopt);
  EXPECT_NO_THROW(Validate(g.Plan())); // the invariants the frames below rely on

  // The model draws the same offsets from the same sequence, and runs Prepare's frame.
  RandSeed = 2024;
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < W; ++x) {
      RandSeed = RandSeed * 134775813u + 1u;
      m.Scatter[k].push_back(int((uint64_t(uint32_t(m.P[k].Scatter)) * RandSeed) >> 32));
    }
  m.Frame = m.Scene;
  m.Frame1();
  m.Frame = m.Scene;

  int changed = 0;
  for (int frame = 1; frame <= 5; ++frame) {
    g.NextFrame();
    m.Frame1();
    changed = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        EXPECT_EQ(g.WaterFrame().Pixel(x, y), m.Frame[y * W + x])
            << "frame " << frame << " at " << x << "," << y;
        if (g.WaterFrame().Pixel(x, y) != m.Frame[y * W + x]) return -1;
        changed += m.Frame[y * W + x] != m.Scene[y * W + x];
      }
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(g.Phase(k), int32_t(m.Phase[k]));
  }
  return changed;
}

} // namespace

// The frame is written in bands of rows on the worker threads; every count gives the same.
const int ThreadCounts[] = {1, 3, 8};

// The frames of waves over the regions of levelAt on a picture of w x h, against the model
// on every thread count: the same pixels, and water that really moves. The tests' usual size
// and the pool's default threads come back afterwards.
void MovesAsTheModelOnEveryThreadCount(const char* name, const TWaveParam (&waves)[4], int w, int h,
                                       int (*levelAt)(int, int)) {
  W = w;
  H = h;
  for (int threads : ThreadCounts) {
    SCOPED_TRACE(testing::Message() << name << ", " << threads << " threads");
    SetWorkerThreads(threads);
    EXPECT_GT(CompareWithModel(waves, 100, levelAt), 100);
  }
  W = 48;
  H = 36;
  SetWorkerThreads(0);
}

// Named waves, for tables of cases.
struct TWaveCase {
  const char* Name;
  TWaveParam Waves[4];
};
template <std::size_t N>
void MovesAsTheModelOnEveryThreadCount(const TWaveCase (&cases)[N], int w, int h,
                                       int (*levelAt)(int, int)) {
  for (const TWaveCase& c : cases)
    MovesAsTheModelOnEveryThreadCount(c.Name, c.Waves, w, h, levelAt);
}

// Sources of every kind next to each other; and scattered sources above each other, so that
// two of them can write one pixel, with offsets that reach above the picture, so that writes
// clamp to row 0.
TEST(WaveGeneratorFrames, MatchAPlainModelOverFiveFrames) {
  struct Case {
    const char* Name;
    TWaveParam Waves[4];
    int Speed;
    int (*Mask)(int, int);
  } const cases[] = {
      {"sources side by side",
       {{4, 6, 7, 1, 1, 1, 0, 0, 360, 5, 0},
        {3, 9, 11, 0, 0, 1, 1, 0, 180, 0, 0},
        {5, 4, 5, 1, 1, 0, 0, 0, 360, 4, 0},
        {2, 3, 13, 0, 1, 1, 1, 0, 270, 3, 0}},
       90,
       SideBySide},
      {"scattered sources side by side",
       {{3, 6, 7, 1, 1, 1, 0, 0, 360, 30, 0},
        {4, 9, 11, 0, 1, 1, 1, 0, 180, 12, 0},
        {5, 4, 5, 1, 1, 1, 0, 0, 360, 20, 0},
        {2, 3, 13, 0, 1, 1, 0, 0, 270, 40, 0}},
       100,
       SideBySide},
      {"scattered sources above each other",
       {{3, 6, 7, 1, 1, 1, 0, 0, 360, 30, 0},
        {4, 9, 11, 0, 1, 1, 1, 0, 180, 12, 0},
        {5, 4, 5, 1, 1, 1, 0, 0, 360, 20, 0},
        {2, 3, 13, 0, 1, 1, 0, 0, 270, 40, 0}},
       100,
       Blocks},
      {"a wide scattered lake with small waves",
       {{2, 6, 7, 1, 1, 1, 0, 0, 360, 20, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {3, 4, 5, 1, 1, 1, 1, 0, 360, 9, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       100,
       Lake},
      {"a wide scattered lake with waves growing towards the viewer",
       {{3, 6, 7, 1, 1, 1, 1, 0, 360, 12, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 9, 11, 0, 1, 0, 1, 0, 180, 30, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       100,
       Lake},
  };
  for (int threads : ThreadCounts)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", " << threads << " threads");
      SetWorkerThreads(threads);
      EXPECT_GT(CompareWithModel(c.Waves, c.Speed, c.Mask), 100); // the water really moves
    }
  SetWorkerThreads(0);
}

// Values from a hostile file: shifts and offsets near 2^31 must clamp like the model (which
// sums in 64 bits), never wrap around into a read far outside the picture.
TEST(WaveGeneratorFrames, ExtremeValuesClampLikeThePlainModel) {
  constexpr int32_t Max = INT32_MAX, Min = INT32_MIN;
  struct Case {
    const char* Name;
    TWaveParam Waves[4];
  };
  const Case cases[] = {
      {"largest amplitude, no scatter",
       {{Max, 6, 7, 1, 1, 1, 0, 0, 360, 0, 0},
        {Max, 9, 11, 0, 0, 1, 1, 0, 180, 0, 0},
        {Max, 4, 5, 1, 1, 0, 0, 0, 360, 0, 0},
        {Max, 3, 13, 0, 1, 1, 0, 0, 270, 0, 0}}},
      {"smallest amplitude, no scatter",
       {{Min, 6, 7, 1, 1, 1, 0, 0, 360, 0, 0},
        {Min, 9, 11, 0, 0, 1, 1, 0, 180, 0, 0},
        {Min, 4, 5, 1, 1, 0, 0, 0, 360, 0, 0},
        {Min, 3, 13, 0, 1, 1, 0, 0, 270, 0, 0}}},
      {"largest amplitude and scatter",
       {{Max, 6, 7, 1, 1, 1, 0, 0, 360, Max, 0},
        {Max, 9, 11, 0, 0, 1, 1, 0, 180, 5, 0},
        {Max, 4, 5, 1, 1, 0, 0, 0, 360, Max, 0},
        {Max, 3, 13, 0, 1, 1, 1, 0, 270, 3, 0}}},
      {"smallest amplitude with scatter",
       {{Min, 6, 7, 1, 1, 1, 0, 0, 360, 5, 0},
        {Min, 9, 11, 0, 0, 1, 1, 0, 180, Max, 0},
        {Min, 4, 5, 1, 1, 0, 0, 0, 360, 4, 0},
        {Min, 3, 13, 0, 1, 1, 1, 0, 270, Max, 0}}},
      {"largest frequency and period",
       {{5, Max, 7, 1, 1, 1, 0, 0, Max, 0, 0},
        {3, Max, Max, 0, 0, 1, 1, 0, Min, 5, 0},
        {Max, Min, 5, 1, 1, 0, 0, 0, Max, 4, 0},
        {2, 3, 13, 0, 1, 1, 1, 0, 270, 3, 0}}},
  };
  for (int threads : ThreadCounts)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", " << threads << " threads");
      SetWorkerThreads(threads);
      EXPECT_GE(CompareWithModel(c.Waves, 100), 0);
    }
  SetWorkerThreads(0);
}

// A source of huge amplitude shifts its reads past any distance the generator keeps clear of
// other regions: even the pixels deep inside a block of a source without offsets must be
// written by it when its source row and the shifted reads fall in its own region.
TEST(WaveGeneratorFrames, HugeShiftsReachDeepIntoWideRegions) {
  constexpr int32_t Max = INT32_MAX;
  const TWaveParam waves[4] = {{3, 6, 7, 1, 1, 1, 0, 0, 360, 0, 0},
                               {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               {Max, 4, 5, 1, 1, 0, 0, 0, 360, 120, 0},
                               {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  MovesAsTheModelOnEveryThreadCount("huge shifts", waves, 320, 310, Quarters);
}

// The row written must hold the source's region where the column shift lands: where the
// region lies farther along the row than the frame's column shifts reach, nothing is written
// from that source, and where it lies within reach the write must still happen. Column
// shifts of 0, a few and more than the generator's largest kept distance.
TEST(WaveGeneratorFrames, ScatteredWritesNeedTheirRegionInTheRowWritten) {
  const TWaveCase cases[] = {
      {"small column shifts and none",
       {{3, 6, 7, 1, 1, 1, 0, 0, 360, 40, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {4, 4, 5, 1, 0, 1, 0, 0, 360, 40, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"column shifts of about the teeth's spacing",
       {{70, 6, 7, 1, 1, 1, 0, 0, 360, 40, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {45, 4, 5, 1, 1, 1, 1, 0, 360, 40, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
  };
  MovesAsTheModelOnEveryThreadCount(cases, 320, 120, Teeth);
}

// Two scattered sources crosswise, with offsets that reach across the blocks' borders: a pixel
// deep in one block can be written from both sources' rows, and the one whose region holds it
// must win; pixels whose only source lies in the other block, farther than its column shifts
// (none or a few) reach, are never written. Small waves and waves beyond the clear distances.
TEST(WaveGeneratorFrames, PixelsTwoScatteredSourcesCanWriteDeepInABlock) {
  const TWaveCase cases[] = {
      {"small waves, one source without column shifts",
       {{3, 6, 7, 1, 1, 1, 0, 0, 360, 70, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {4, 4, 5, 0, 0, 1, 1, 0, 360, 90, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"small waves, both with column shifts",
       {{2, 6, 7, 1, 1, 1, 1, 0, 360, 90, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {5, 4, 5, 0, 1, 1, 0, 0, 180, 60, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"one source's waves beyond the clear distances",
       {{3, 6, 7, 1, 1, 1, 0, 0, 360, 70, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {90, 4, 5, 0, 1, 1, 0, 0, 360, 90, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
  };
  MovesAsTheModelOnEveryThreadCount(cases, 320, 310, Quarters);
}
