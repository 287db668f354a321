#include "WaveGenerator.h"
#include "Errors.h"
#include "MaskCode.h"
#include "Project.h"
#include "ProjectFixture.h"
#include "Random.h"
#include "System.h"
#include "TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace od;

namespace {

// Scene pixels that name their own place: x in the low 12 bits, y in the next 12.
uint32_t Place(int x, int y) {
  return static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x);
}
int PlaceX(uint32_t p) {
  return static_cast<int>(p & 0xFFF);
}
int PlaceY(uint32_t p) {
  return static_cast<int>(p >> 12);
}

void MakeProject(TProject& p, int w, int h, int level = 1, int top = 0, int bottom = -1) {
  if (bottom < 0) bottom = h - 1;
  p.Scene().SetSize(w, h);
  p.Mask().SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p.Scene().SetPixel(x, y, Place(x, y));
      p.Mask().SetPixel(x, y, (y >= top && y <= bottom) ? MaskColor(level) : 0u);
    }
}

TWaveParam Wave(int amplitude, int frequency, int period, bool h = true, bool v = true) {
  TWaveParam w;
  w.Amplitude = amplitude;
  w.Frequency = frequency;
  w.Period = period;
  w.ShiftHorizontal = h;
  w.ShiftVertical = v;
  return w;
}

// One frame at the phase the generator holds after Prepare (the phase step being 0).
struct TFrameAt {
  TProject Project;
  TWaveGenerator Generator;
  TFrameAt(int w, int h, const TWaveParam& wave, int top = 0, int bottom = -1) {
    MakeProject(Project, w, h, 1, top, bottom);
    Project.GetWaveParam(0) = wave;
    Generator.SetProject(&Project);
    Generator.Prepare();
    Generator.NextFrame();
  }
  // Source column and row that destination (x, y) received.
  std::pair<int, int> From(int x, int y) const {
    uint32_t p = Generator.WaterFrame().Pixel(x, y);
    return {PlaceX(p) - x, PlaceY(p) - y};
  }
};

} // namespace

TEST(WaveGenerator, WorkedValuesForHeight480) {
  TFrameAt f(20, 480, Wave(6, 12, 360));
  // (U, V) of rows 0, 5, 10, 100; the source row of row 0 is 0 + 6.
  EXPECT_EQ(f.From(10, 0), std::make_pair(6, 6));
  EXPECT_EQ(f.From(10, 5), std::make_pair(4, 4));
  EXPECT_EQ(f.From(10, 10), std::make_pair(0, 0));
  EXPECT_EQ(f.From(10, 100), std::make_pair(-6, -6));

  TWaveParam w = Wave(6, 12, 360);
  w.PhaseStep = 42; // decreasing: Prepare's frame leaves the phase at -42
  TFrameAt g(20, 480, w);
  EXPECT_EQ(g.Generator.Phase(0), -84);
  // Row 479 used phase -42: theta -33, remainder -33, U = Round(5.03) = 5.
  EXPECT_EQ(g.From(10, 479).first, 5);
}

TEST(WaveGenerator, Period180IsASawtoothVerticallyOnly) {
  TFrameAt f(20, 480, Wave(5, 1, 180));
  EXPECT_EQ(f.From(10, 0), std::make_pair(-5, 5));    // r = 180: V uses 0 degrees, U 180
  EXPECT_EQ(f.From(10, 100), std::make_pair(-4, -4)); // theta 142.5 -> 142
}

TEST(WaveGenerator, Period360WithBothShiftsIsDiagonal) {
  TFrameAt f(30, 200, Wave(7, 3, 360));
  for (int y = 8; y < 190; y += 7) {
    auto [u, v] = f.From(15, y);
    EXPECT_EQ(u, v) << y;
  }
}

TEST(WaveGenerator, PerspectiveGrowsTheAmplitudeOverTheRegion) {
  // Region 100..199, Amplitude 5, Frequency 0: the cosine is 1 on every row, so the
  // displacement is the working amplitude rounded: 5/99 on row 100, 100 * 5/99 on row 199.
  TWaveParam w = Wave(5, 0, 360, true, false);
  w.Perspective = 1;
  TFrameAt f(20, 300, w, 100, 199);
  EXPECT_EQ(f.Generator.Plan().Regions.Top[0], 100);
  EXPECT_EQ(f.Generator.Plan().Regions.Bottom[0], 199);
  EXPECT_EQ(f.From(10, 100).first, 0);
  EXPECT_EQ(f.From(10, 139).first, 2); // 40 * 5/99 = 2.02
  EXPECT_EQ(f.From(10, 198).first, 5); // 99 * 5/99 = 5
  EXPECT_EQ(f.From(10, 199).first, 5); // 5.05
  // A single-row region takes the full amplitude at once.
  TFrameAt one(20, 300, w, 150, 150);
  EXPECT_EQ(one.From(10, 150).first, 5);
}

TEST(WaveGenerator, StillSourcesAndDryMasks) {
  // Amplitude 0: every written pixel is the scene pixel at its own place.
  TFrameAt still(16, 40, Wave(0, 9, 360));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(still.From(x, y), std::make_pair(0, 0));
  // Period 0: a source without effect.
  TWaveParam noPeriod = Wave(6, 12, 0);
  noPeriod.PhaseStep = 3;
  noPeriod.PhaseIncreasing = 1;
  TFrameAt zero(16, 40, noPeriod);
  EXPECT_EQ(zero.From(8, 3), std::make_pair(0, 0));
  EXPECT_EQ(zero.Generator.Phase(0), 6);

  TProject dry;
  MakeProject(dry, 16, 40, 0);
  dry.GetWaveParam(0) = Wave(6, 12, 360);
  dry.GetWaveParam(0).PhaseStep = 4;
  dry.GetWaveParam(0).PhaseIncreasing = 1;
  TWaveGenerator g;
  g.SetProject(&dry);
  g.Prepare();
  for (int i = 0; i < 3; ++i) {
    g.NextFrame();
    EXPECT_TRUE(g.CurrentFrame() == dry.Scene());
  }
  EXPECT_EQ(g.Phase(0), 16);
  EXPECT_EQ(g.Plan().Regions.Top[0], 50000);
  EXPECT_EQ(g.Plan().Regions.Bottom[0], 0);
}

TEST(WaveGenerator, PhaseStepRoundsHalvesToEvenAndWraps) {
  TProject p;
  MakeProject(p, 4, 4);
  p.GetWaveParam(0).PhaseStep = 5;
  p.GetWaveParam(0).PhaseIncreasing = 1;
  p.GetWaveParam(1).PhaseStep = 3;
  p.GetWaveParam(2).PhaseStep = 2147483647;
  p.GetWaveParam(2).PhaseIncreasing = 1;
  p.SetSpeed(50);
  TWaveGenerator g;
  g.SetProject(&p);
  p.SetSpeed(500); // reaches the generator only through another binding
  g.Prepare();
  EXPECT_EQ(g.Phase(0), 2);  // Round(2.5)
  EXPECT_EQ(g.Phase(1), -2); // Round(1.5), decreasing
  g.NextFrame();
  EXPECT_EQ(g.Phase(0), 4);
  EXPECT_EQ(g.Phase(2), static_cast<int32_t>(2u * 1073741824u)); // 2 * Round(1073741823.5) wraps
}

TEST(WaveGenerator, ScatterLeavesTheLowestRowsOfAColumnToTheScene) {
  TProject p;
  MakeProject(p, 30, 60, 1, 20, 59);
  p.GetWaveParam(0) = Wave(3, 4, 360, false, true);
  p.GetWaveParam(0).Scatter = 8;
  TWaveGenerator g;
  g.SetProject(&p);
  SetFixedRandomSeed(7);
  g.Prepare();
  SetFixedRandomSeed(std::nullopt);
  g.NextFrame();
  bool sawOffset = false;
  for (int x = 0; x < 30; ++x) {
    int j = g.Plan().Offsets[0][x];
    ASSERT_GE(j, 0);
    ASSERT_LT(j, 8);
    sawOffset |= j > 0;
    for (int y = 60 - j; y < 60; ++y)
      EXPECT_EQ(g.WaterFrame().Pixel(x, y), Place(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(sawOffset);

  // A negative range: offset 0 everywhere, and the draws stay in step with Random(0).
  p.GetWaveParam(0).Scatter = -5;
  SetFixedRandomSeed(7);
  g.Prepare();
  uint32_t after = RandSeed;
  SetFixedRandomSeed(std::nullopt);
  for (int x = 0; x < 30; ++x)
    EXPECT_EQ(g.Plan().Offsets[0][x], 0);
  RandSeed = 7;
  for (int i = 0; i < 4 * 30; ++i)
    Random(0);
  EXPECT_EQ(RandSeed, after);
}

// Every variant of the water's masked copy this processor runs writes exactly the pixels of
// region k and leaves the rest, for rows of each kind of group (all k, none, mixed) and for
// lengths and starts that leave tails and unaligned groups to the plain path.
TEST(WaveGenerator, EveryFormOfTheMaskedCopyGivesThePlainPixels) {
  constexpr int N = 211;
  std::vector<int8_t> region(N);
  std::vector<uint32_t> source(N), before(N), out(N);
  uint32_t seed = 7;
  for (int i = 0; i < N; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs of all 2, then of no 2, then mixed, then sparse.
    region[i] = static_cast<int8_t>(i < 64    ? 2
                                    : i < 104 ? 1
                                    : i < 160 ? (seed >> 12) % 3
                                              : (i % 9 == 0 ? 2 : -1));
    source[i] = seed >> 4;
    before[i] = ~source[i];
  }
  EXPECT_GE(CopyWhereVariants(), 1);
  for (int variant = 0; variant < CopyWhereVariants(); ++variant)
    for (int start : {0, 3, 31})
      for (int count : {N - 31, 33, 32, 7, 0}) {
        out = before;
        CopyWhere(variant, region.data() + start, source.data() + start, out.data() + start, count,
                  2);
        for (int i = 0; i < N; ++i) {
          const bool copied = i >= start && i < start + count && region[i] == 2;
          ASSERT_EQ(out[i], copied ? source[i] : before[i])
              << "variant " << variant << ", start " << start << ", count " << count << ", pixel "
              << i;
        }
      }
}

TEST(WaveGenerator, DisplacedReadsOutsideTheRegionWriteNothing) {
  // Region rows 10..19; a vertical shift of 6 near the region's edges reads outside it.
  TProject p;
  MakeProject(p, 10, 40, 1, 10, 19);
  p.GetWaveParam(0) = Wave(6, 0, 360, false, true);
  TWaveGenerator g;
  g.SetProject(&p);
  g.Prepare();
  g.NextFrame();
  for (int y = 14; y < 20; ++y)
    EXPECT_EQ(g.WaterFrame().Pixel(3, y), Place(3, y)) << y; // source below 19
  EXPECT_EQ(g.WaterFrame().Pixel(3, 13), Place(3, 19));
}

TEST(WaveGenerator, WeatherPictureFollowsSetWeather) {
  TProject p;
  MakeProject(p, 40, 30);
  p.GetWaveParam(0) = Wave(2, 5, 360);
  p.Weather().Kind = 3;
  TWaveGenerator g;
  g.SetProject(&p);
  g.Prepare();
  g.SetWeather(true);
  g.NextFrame();
  EXPECT_NE(&g.CurrentFrame(), &g.WaterFrame());
  EXPECT_TRUE(g.CurrentFrame() == g.WaterFrame());
  EXPECT_EQ(g.Rain(), nullptr);
  EXPECT_EQ(g.Snow(), nullptr);

  p.Weather().Kind = 2;
  p.Weather().Count = 5000;
  g.SetWeather(true);
  ASSERT_NE(g.Rain(), nullptr);
  EXPECT_EQ(g.Rain()->Drops().size(), 1000u);
  g.SetWeather(false);
  EXPECT_EQ(g.Rain(), nullptr);
  EXPECT_EQ(&g.CurrentFrame(), &g.WaterFrame());

  p.Weather().Kind = 1;
  p.Weather().Count = -4;
  g.SetWeather(true);
  ASSERT_NE(g.Snow(), nullptr);
  EXPECT_EQ(g.Snow()->Flakes().size(), 0u);
}

// A generator stays bound to its project while the project is loaded again or fitted: prepared
// again, its next frames are those of a generator bound afresh to the changed project; not
// prepared again, a frame whose scene no longer has the size of the plan stops with an error
// instead of reading the new scene through the old plan. So does a frame of a generator bound
// but never prepared; one bound to nothing makes empty frames.
TEST(WaveGenerator, FollowsItsProjectThroughLoadsAndFitsWhenPreparedAgain) {
  odtest::TTempDir dir;
  const std::string first = dir / "first.odp", second = dir / "second.odp";
  odtest::WriteFile(first, BuildProjectFile(odtest::ProjectContent(odtest::PatternPicture(64, 48),
                                                                   odtest::HalfWaterMask(64, 48))));
  TProjectFileContent other =
      odtest::ProjectContent(odtest::PatternPicture(40, 30), odtest::HalfWaterMask(40, 30));
  other.Waves[0].PhaseStep = 9;
  other.Waves[0].PhaseIncreasing = 1;
  other.Weather.Kind = 1; // snow, where the first has rain
  odtest::WriteFile(second, BuildProjectFile(other));

  struct Case {
    const char* Name;
    bool Reload;
    int FitWidth, FitHeight; // 0: no fit
  } const cases[] = {
      {"load", true, 0, 0},
      {"fit", false, 100, 70},
      {"load and fit", true, 90, 60},
  };
  constexpr int Frames = 3;
  for (const Case& c : cases)
    for (bool prepareAgain : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.Name << (prepareAgain ? ", then Prepare" : ""));
      TProject fresh;
      fresh.LoadFromFile(c.Reload ? second : first);
      if (c.FitWidth > 0) FitToScreen(fresh, c.FitWidth, c.FitHeight);
      TWaveGenerator expected;
      expected.SetProject(&fresh);
      SetFixedRandomSeed(31);
      expected.Prepare();
      expected.SetWeather(true);
      std::vector<TBitmap> frames;
      for (int i = 0; i < Frames; ++i) {
        expected.NextFrame();
        frames.push_back(expected.CurrentFrame());
      }

      TProject bound;
      bound.LoadFromFile(first);
      TWaveGenerator g;
      g.SetProject(&bound);
      g.Prepare();
      g.SetWeather(true);
      g.NextFrame();
      if (c.Reload) bound.LoadFromFile(second);
      if (c.FitWidth > 0) FitToScreen(bound, c.FitWidth, c.FitHeight);
      if (!prepareAgain) {
        EXPECT_THROW(g.NextFrame(), std::logic_error);
        TBitmap picture(bound.Scene().Width(), bound.Scene().Height());
        EXPECT_THROW(g.StartWaterFrame(RowsOf(picture)), std::logic_error);
        SetFixedRandomSeed(std::nullopt);
        continue;
      }
      g.Prepare();
      g.SetWeather(true);
      for (int i = 0; i < Frames; ++i) {
        g.NextFrame();
        ASSERT_EQ(g.WaterFrame().Width(), fresh.Scene().Width()) << i;
        ASSERT_EQ(g.WaterFrame().Height(), fresh.Scene().Height()) << i;
        EXPECT_TRUE(g.CurrentFrame() == frames[static_cast<std::size_t>(i)]) << i;
      }
      EXPECT_EQ(g.Snow() != nullptr, c.Reload);
      SetFixedRandomSeed(std::nullopt);
    }

  TProject project;
  MakeProject(project, 16, 12);
  TWaveGenerator never;
  never.SetProject(&project);
  EXPECT_THROW(never.NextFrame(), std::logic_error);
  TWaveGenerator unbound;
  unbound.NextFrame();
  EXPECT_TRUE(unbound.WaterFrame().Empty());
  EXPECT_TRUE(unbound.WaterSpans().empty());
}

TEST(WaveGenerator, PrepareStopsWhenItsWorkIsCancelledAndWorksOtherwise) {
  TProject project;
  MakeProject(project, 64, 48);
  project.GetWaveParam(0) = Wave(3, 2, 360);
  project.GetWaveParam(0).Scatter = 5;
  TWaveGenerator generator;
  generator.SetProject(&project);
  TCancelToken cancelled;
  cancelled.Cancel();
  {
    const TCancelScope scope(&cancelled);
    EXPECT_THROW(generator.Prepare(), ECancelled);
  }
  EXPECT_THROW(generator.NextFrame(), std::logic_error); // not prepared: no frames
  generator.Prepare();
  EXPECT_EQ(generator.WaterFrame().Width(), 64);
  EXPECT_EQ(generator.WaterFrame().Pixel(5, 5), project.Scene().Pixel(5, 5));
}
