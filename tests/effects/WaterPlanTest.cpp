// The water plan's pieces on small pictures whose tables can be worked out by hand, and
// Validate on plans of every kind and on plans broken one invariant at a time.
#include "WaterPlan.h"

#include "MaskCode.h"
#include "Project.h"
#include "Random.h"
#include "WaveGenerator.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace od;

namespace {

using TLevels = std::function<int(int x, int y)>;

TBitmap MaskOf(int w, int h, const TLevels& level) {
  TBitmap mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      mask.SetPixel(x, y, MaskColor(level(x, y)));
  return mask;
}

TWaveParam Wave(int amplitude, bool horizontal = true, bool vertical = true) {
  TWaveParam w;
  w.Amplitude = amplitude;
  w.Frequency = 3;
  w.Period = 360;
  w.PhaseStep = 7;
  w.ShiftHorizontal = horizontal;
  w.ShiftVertical = vertical;
  return w;
}

TScatterOffsets Offsets(int w, const std::function<int(int k, int x)>& offset) {
  TScatterOffsets o;
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < w; ++x)
      o[k].push_back(offset(k, x));
  return o;
}

TWaterPlan PlanOf(int w, int h, const TLevels& level, const std::array<TWaveParam, 4>& waves,
                  const std::function<int(int k, int x)>& offset) {
  return MakeWaterPlan(MaskOf(w, h, level), waves, w, h, Offsets(w, offset));
}

// Where Validate throws, what it says; "" where it accepts the plan.
std::string Verdict(const TWaterPlan& plan) {
  try {
    Validate(plan);
    return "";
  } catch (const std::logic_error& e) {
    return e.what();
  }
}

// The runs of strip row i (strip * (Height + 1) + row) of a plan's scattered water.
struct TStripRow {
  std::size_t I;
  int32_t Row;
};
std::vector<TStripRow> StripRows(const TWaterPlan& plan) {
  std::vector<TStripRow> rows;
  const std::size_t strips = (plan.Width() + ScatterStrip - 1) / ScatterStrip;
  for (std::size_t strip = 0; strip < strips; ++strip)
    for (int32_t d = 0; d < plan.Height(); ++d)
      rows.push_back({strip * (plan.Height() + 1) + d, d});
  return rows;
}

} // namespace

TEST(WaterPlanPieces, ReadRegionsTurnsLevelsIntoSourcesWithinTheMask) {
  // A mask of 4 x 3 under a picture of 6 x 4: beyond it there is no water; a colour that is
  // no level is dry.
  TBitmap mask(4, 3);
  const uint32_t rows[3][4] = {{0, MaskColor(1), MaskColor(1), 0x00123456},
                               {MaskColor(2), MaskColor(2), 0, MaskColor(1)},
                               {0, 0, MaskColor(4), MaskColor(4)}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      mask.SetPixel(x, y, rows[y][x]);
  const TRegionMap r = ReadRegions(mask, 6, 4);
  const int8_t expected[4][6] = {{-1, 0, 0, -1, -1, -1},
                                 {1, 1, -1, 0, -1, -1},
                                 {-1, -1, 3, 3, -1, -1},
                                 {-1, -1, -1, -1, -1, -1}};
  ASSERT_EQ(r.Index.size(), 6u * 4u + 3u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(r.At(x, y), expected[y][x]) << x << "," << y;
  for (std::size_t i = 24; i < 27; ++i)
    EXPECT_EQ(r.Index[i], -1); // the bytes a vector may read past the last pixel
  const int32_t top[4] = {0, 1, 50000, 2}, bottom[4] = {1, 1, 0, 2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r.Top[k], top[k]) << k;
    EXPECT_EQ(r.Bottom[k], bottom[k]) << k;
  }
  EXPECT_TRUE(r.Empty(2));
  EXPECT_FALSE(r.Empty(3));
}

// Against the rule itself on masks with islands, shores and the picture's edges, for several
// distances per source.
TEST(WaterPlanPieces, ClearPixelsHaveTheirRegionAllAroundThemInThePicture) {
  const int w = 23, h = 17;
  const TLevels masks[] = {
      [](int x, int y) { return (x > 2 && x < 19 && y > 1 && y < 15) ? 1 : 0; },
      [](int x, int y) { return 1 + (x / 7 + y / 5) % 4; },
      [](int x, int y) { return (x * 7 + y * 3) % 11 == 0 ? 0 : 1 + (x > 11) + 2 * (y > 9); },
      [](int, int) { return 2; },
  };
  const int32_t enoughs[][4] = {{1, 1, 1, 1}, {2, 3, 4, 5}, {5, 2, 3, 6}};
  for (std::size_t m = 0; m < std::size(masks); ++m)
    for (const auto& enough : enoughs) {
      SCOPED_TRACE(testing::Message() << "mask " << m << ", enough " << enough[0]);
      const TRegionMap r = ReadRegions(MaskOf(w, h, masks[m]), w, h);
      const std::vector<uint8_t> clear = ClearPixels(r, enough);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int k = r.At(x, y);
          bool all = k >= 0;
          for (int dy = -(k >= 0 ? enough[k] - 1 : 0); all && dy <= enough[k] - 1; ++dy)
            for (int dx = -(enough[k] - 1); all && dx <= enough[k] - 1; ++dx)
              all = x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h &&
                    r.At(x + dx, y + dy) == k;
          ASSERT_EQ(clear[static_cast<std::size_t>(y) * w + x], all ? enough[k] : 0)
              << x << "," << y;
        }
    }
}

TEST(WaterPlanPieces, MostShiftsBoundTheShiftsOfEveryFrame) {
  TWaveParam perspective = Wave(5);
  perspective.Perspective = 1;
  TWaveParam noPeriod = Wave(9);
  noPeriod.Period = 0;
  struct Case {
    const char* Name;
    TWaveParam Wave;
    int32_t Top, Bottom, Rows, Columns;
  } const cases[] = {
      {"plain", Wave(5), 10, 20, 5, 5},
      {"negative amplitude", Wave(-4), 10, 20, 4, 4},
      {"rows only", Wave(6, false, true), 0, 39, 6, 0},
      {"columns only", Wave(6, true, false), 0, 39, 0, 6},
      {"perspective grows to 100 * 5 / 99 and up", perspective, 100, 199, 6, 6},
      {"perspective on one row: the whole amplitude", perspective, 150, 150, 5, 5},
      {"held to the picture's height and width", Wave(INT_MAX), 0, 399, 400, 300},
      {"no period: no shifts", noPeriod, 0, 39, 0, 0},
      {"an empty region", Wave(5), 50000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TShiftBound bound = MostShifts(c.Wave, c.Top, c.Bottom, 300, 400);
    EXPECT_EQ(bound.Rows, c.Rows) << c.Name;
    EXPECT_EQ(bound.Columns, c.Columns) << c.Name;
  }
}

TEST(WaterPlanPieces, ClearNeedsFollowTheAmplitudeAndEndAtTheLargestKept) {
  TRegionMap regions;
  const int32_t tops[4] = {0, 10, 5, 50000}, bottoms[4] = {0, 30, 104, 0};
  for (int k = 0; k < 4; ++k) {
    regions.Top[k] = tops[k];
    regions.Bottom[k] = bottoms[k];
  }
  // a + a / span + 2, span at least 1: one row doubles the amplitude; 63 + 2 is beyond the most.
  const TClearNeeds needs = ClearNeeds({Wave(6), Wave(-20), Wave(63), Wave(0)}, regions);
  const int32_t enough[4] = {14, 23, 64, 2}, kept[4] = {14, 23, 0, 2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(needs.Enough[k], enough[k]) << k;
    EXPECT_EQ(needs.KeptClear[k], kept[k]) << k;
  }
}

TEST(WaterPlanPieces, DrawScatterOffsetsDrawsSourceAfterSource) {
  std::array<TWaveParam, 4> waves{};
  const int32_t scatter[4] = {5, 0, -3, 1000};
  for (int k = 0; k < 4; ++k)
    waves[k].Scatter = scatter[k];
  RandSeed = 77;
  const TScatterOffsets offsets = DrawScatterOffsets(waves, 9);
  RandSeed = 77;
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(offsets[k].size(), 9u);
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(offsets[k][x], Random(std::max(scatter[k], 0))) << k << "," << x;
  }
}

// Source 1 in rows 0..3 over source 0 in rows 4..7, offsets 1 and 3: row d can be written by
// source 0 from row d + 3 (d = 1..4) and by source 1 from row d + 1 (d = 0..2), so rows 1 and 2
// are contested, the lower source's row first; rows 3 and 4 are source 0's. Row 3 lies in source
// 1's region, farther from source 0's than any column shift of 1 reaches: no frame writes it.
// Rows 0 and 1 of source 1 write into row 0 (the top columns).
TEST(WaterPlanPieces, ScatteredSourcesAboveEachOther) {
  const TWaterPlan plan = PlanOf(
      4, 8, [](int, int y) { return y < 4 ? 2 : 1; }, {Wave(1), Wave(1), Wave(0), Wave(0)},
      [](int k, int) { return k == 0 ? 3 : (k == 1 ? 1 : 0); });
  ASSERT_EQ(Verdict(plan), "");
  EXPECT_FALSE(plan.Free[0]);
  EXPECT_FALSE(plan.Free[1]);
  EXPECT_EQ(plan.MostColumnReach[0], 1);
  const TScatterStrips& s = plan.Scattered;
  ASSERT_EQ(s.RowRuns.size(), 9u); // one strip of 8 rows
  for (int d : {0, 5, 6, 7}) {
    EXPECT_EQ(s.RowRuns[d], s.RowRuns[d + 1]) << d;
    EXPECT_EQ(s.RowContested[d], s.RowContested[d + 1]) << d;
  }
  for (int d : {1, 2}) {
    ASSERT_EQ(s.RowContested[d + 1] - s.RowContested[d], 4) << d;
    EXPECT_EQ(s.RowRuns[d], s.RowRuns[d + 1]) << d;
    for (int32_t i = s.RowContested[d]; i < s.RowContested[d + 1]; ++i) {
      const TContestedPixel& p = s.Contested[i];
      EXPECT_EQ(p.X, i - s.RowContested[d]);
      ASSERT_EQ(p.Count, 2);
      EXPECT_EQ(p.Sources[0], 0); // source row d + 3 lies below d + 1
      EXPECT_EQ(p.Sources[1], 1);
      EXPECT_EQ(p.Apart[0], MostClear); // no pixel of source 0 in rows 1 and 2
      EXPECT_EQ(p.Apart[1], 0);
    }
  }
  for (int d : {3, 4}) {
    ASSERT_EQ(s.RowRuns[d + 1] - s.RowRuns[d], 1) << d;
    const TWaterRun& run = s.Runs[s.RowRuns[d]];
    EXPECT_EQ(run.Start, 0);
    EXPECT_EQ(run.End, 4);
    EXPECT_EQ(run.Source, 0);
    EXPECT_EQ(run.Clear, 0); // the picture's edge is near
    EXPECT_EQ(run.Apart, d == 3 ? MostClear : 0);
    EXPECT_EQ(s.Walked[d], d == 3 ? s.RowRuns[d] : s.RowRuns[d + 1]);
  }
  EXPECT_TRUE(plan.TopColumns[0].empty());
  EXPECT_EQ(plan.TopColumns[1], (std::vector<int32_t>{0, 1, 2, 3}));
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(plan.Spans[y].Start, 0) << y;
    EXPECT_EQ(plan.Spans[y].End, y <= 4 ? 4 : 0) << y;
  }
}

// One source without offsets in rows 5..19 of a 40 x 20 picture, amplitude 1: its pixels two
// or more from the region's border and the edges are written by every frame; the others of the
// spans are kept, run after run. In a picture 20 wide the written pixels between a row's two
// runs are few enough (16) for the runs to be joined into one.
TEST(WaterPlanPieces, KeptRunsAreTheSpansPixelsNearABorder) {
  for (const int w : {40, 20}) {
    const TWaterPlan plan = PlanOf(
        w, 20, [](int, int y) { return y >= 5 ? 1 : 0; }, {Wave(1), Wave(0), Wave(0), Wave(0)},
        [](int, int) { return 0; });
    ASSERT_EQ(Verdict(plan), "");
    ASSERT_EQ(plan.Needs.KeptClear[0], 3);
    ASSERT_TRUE(plan.KeepsPixels());
    std::size_t at = 0;
    for (int y = 0; y < 20; ++y) {
      std::vector<std::pair<int32_t, int32_t>> runs, expected;
      for (int32_t i = plan.Kept.RowRuns[y]; i < plan.Kept.RowRuns[y + 1]; ++i) {
        runs.push_back({plan.Kept.Runs[i].Start, plan.Kept.Runs[i].End});
        EXPECT_FALSE(plan.Kept.Runs[i].Scene); // frames write every pixel of the region
        EXPECT_EQ(plan.Kept.Runs[i].At, at);
        at += plan.Kept.Runs[i].End - plan.Kept.Runs[i].Start;
      }
      if (y >= 5 && (y < 7 || y > 17 || w == 20)) expected = {{0, w}};
      if (y >= 7 && y <= 17 && w == 40) expected = {{0, 2}, {38, 40}};
      EXPECT_EQ(runs, expected) << w << " wide, row " << y;
    }
    EXPECT_EQ(plan.Kept.Count, w == 40 ? 4u * 40u + 11u * 4u : 15u * 20u);
    EXPECT_EQ(plan.SpanPixels, 15u * static_cast<std::size_t>(w));
  }

  // Waves too large to keep pixels for: no kept runs, and no frames into a picture.
  const TWaterPlan large = PlanOf(
      20, 20, [](int, int y) { return y >= 5 ? 1 : 0; }, {Wave(70), Wave(0), Wave(0), Wave(0)},
      [](int, int) { return 0; });
  EXPECT_EQ(Verdict(large), "");
  EXPECT_FALSE(large.KeepsPixels());
  EXPECT_TRUE(large.Kept.Runs.empty());
  EXPECT_EQ(large.Kept.Count, 0u);
}

// The plan made by hand from the same offsets, handed to the generator, makes Prepare's frames.
TEST(WaterPlanPieces, AGeneratorGivenAPlanMakesThePreparedFrames) {
  TProject a, b;
  for (TProject* p : {&a, &b}) {
    p->Scene().SetSize(40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        p->Scene().SetPixel(x, y, static_cast<uint32_t>(x * 977 + y * 131));
    p->Mask() = MaskOf(40, 30, [](int x, int y) { return y < 6 ? 0 : 1 + (x > 20); });
    p->GetWaveParam(0) = Wave(3);
    p->GetWaveParam(1) = Wave(2);
    p->GetWaveParam(1).Scatter = 9;
  }
  TWaveGenerator prepared, given;
  prepared.SetProject(&a);
  given.SetProject(&b);
  SetFixedRandomSeed(12);
  prepared.Prepare();
  Randomize();
  const std::array<TWaveParam, 4> waves = {b.GetWaveParam(0), b.GetWaveParam(1), b.GetWaveParam(2),
                                           b.GetWaveParam(3)};
  given.SetPlan(MakeWaterPlan(b.Mask(), waves, 40, 30, DrawScatterOffsets(waves, 40)));
  SetFixedRandomSeed(std::nullopt);
  for (int frame = 0; frame < 4; ++frame) {
    prepared.NextFrame();
    given.NextFrame();
    ASSERT_TRUE(prepared.WaterFrame() == given.WaterFrame()) << frame;
  }
  // A plan of another size than the scene is refused.
  EXPECT_THROW(given.SetPlan(MakeWaterPlan(b.Mask(), waves, 40, 29, DrawScatterOffsets(waves, 40))),
               std::logic_error);
}

namespace {

// Beside the sources without offsets on the left, two scattered sources on the right, one
// above the other with teeth of the lower one up into the upper one, a dry island in the upper
// one, and two strips of columns: free and scattered runs, clear ones and ones far from their
// region, contested pixels, writes clamped to row 0 and kept pixels.
constexpr int RichW = 300, RichH = 120;
int RichLevel(int x, int y) {
  if (y < 10) return 0;
  if (x < 100) return 1;
  if (y >= 30 && y <= 35 && x >= 150 && x <= 160) return 0;
  if (y >= 70 || (y >= 60 && x % 50 < 4)) return 4;
  return 3;
}
TWaterPlan RichPlan() {
  return PlanOf(RichW, RichH, RichLevel, {Wave(2), Wave(0), Wave(3), Wave(2)}, [](int k, int x) {
    return k == 2 ? (x * 7) % 13 : (k == 3 ? 15 + (x * 3) % 10 : 0);
  });
}

} // namespace

TEST(WaterPlanValidate, AcceptsPlansOfEveryKind) {
  const TWaterPlan rich = RichPlan();
  EXPECT_EQ(Verdict(rich), "");
  // The rich plan has all it is meant to have, for the broken plans below.
  std::size_t clearRuns = 0, neverRuns = 0;
  for (const TStripRow& row : StripRows(rich))
    for (int32_t i = rich.Scattered.RowRuns[row.I]; i < rich.Scattered.RowRuns[row.I + 1]; ++i) {
      clearRuns += rich.Scattered.Runs[i].Clear > 0;
      neverRuns += i >= rich.Scattered.Walked[row.I];
    }
  EXPECT_GT(clearRuns, 0u);
  EXPECT_GT(neverRuns, 0u);
  EXPECT_FALSE(rich.Scattered.Contested.empty());
  const auto& stretches = rich.Scattered.Stretches;
  EXPECT_TRUE(std::any_of(stretches.begin(), stretches.end(),
                          [](const TClearStretch& t) { return t.Source >= 0; }));
  EXPECT_TRUE(std::any_of(stretches.begin(), stretches.end(),
                          [](const TClearStretch& t) { return t.Source < 0; }));
  EXPECT_FALSE(rich.TopColumns[2].empty());
  EXPECT_FALSE(rich.FreeRuns.Runs.empty());
  EXPECT_TRUE(rich.KeepsPixels());
  EXPECT_GT(rich.Kept.Count, 0u);

  constexpr int32_t Max = INT32_MAX;
  const auto none = [](int, int) { return 0; };
  struct Case {
    const char* Name;
    int W, H;
    TLevels Level;
    std::array<TWaveParam, 4> Waves;
    std::function<int(int, int)> Offset;
  } const cases[] = {
      {"no picture", 0, 0, [](int, int) { return 1; }, {}, none},
      {"one pixel of water",
       1,
       1,
       [](int, int) { return 2; },
       {Wave(4), Wave(4), {}, {}},
       [](int k, int) { return k == 1 ? 3 : 0; }},
      {"a dry mask", 30, 20, [](int, int) { return 0; }, {Wave(3), {}, {}, {}}, none},
      {"largest amplitudes and offsets",
       60,
       40,
       [](int x, int y) { return 1 + (x / 9 + y / 7) % 4; },
       {Wave(Max), Wave(INT32_MIN), Wave(Max), Wave(5)},
       [](int k, int x) { return k == 0 ? Max - x : (k == 2 ? x % 50 : 0); }},
      {"blocks of four scattered sources",
       48,
       36,
       [](int x, int y) { return 1 + (x / 2 + y / 4) % 4; },
       {Wave(3), Wave(4), Wave(5), Wave(2)},
       [](int k, int x) { return (x * (k + 3)) % (12 + 9 * k); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Verdict(PlanOf(c.W, c.H, c.Level, c.Waves, c.Offset)), "") << c.Name;
}

// Each case breaks one invariant of the rich plan; Validate names it.
TEST(WaterPlanValidate, CatchesBrokenPlans) {
  // The first scattered run (or contested pixel) for which test holds, as its strip row and
  // index.
  auto findRun = [](const TWaterPlan& plan, auto test) {
    for (const TStripRow& row : StripRows(plan))
      for (int32_t i = plan.Scattered.RowRuns[row.I]; i < plan.Scattered.RowRuns[row.I + 1]; ++i)
        if (test(plan.Scattered.Runs[i], i, row)) return std::make_pair(row, i);
    throw std::runtime_error("the rich plan has no such run");
  };
  auto findContested = [](const TWaterPlan& plan) {
    for (const TStripRow& row : StripRows(plan))
      if (plan.Scattered.RowContested[row.I] < plan.Scattered.RowContested[row.I + 1])
        return std::make_pair(row, plan.Scattered.RowContested[row.I]);
    throw std::runtime_error("the rich plan has no contested pixel");
  };
  struct Case {
    const char* Name;
    const char* Says;
    std::function<void(TWaterPlan&)> Break;
  } const cases[] = {
      {"the region index a pixel short", "not of the picture's size",
       [](TWaterPlan& p) { p.Regions.Index.pop_back(); }},
      {"a pixel of source 5", "of no source", [](TWaterPlan& p) { p.Regions.Index[1234] = 5; }},
      {"a region's top row moved", "top or bottom row",
       [](TWaterPlan& p) { p.Regions.Top[0] += 1; }},
      {"an offset held to the height that differs", "held to the height",
       [](TWaterPlan& p) { p.NearOffsets[2][5] += 1; }},
      {"a scattered source marked free", "marked so", [](TWaterPlan& p) { p.Free[2] = true; }},
      {"a clear distance of 0", "clear distance out of range",
       [](TWaterPlan& p) { p.Needs.Enough[0] = 0; }},
      {"the free runs' row starts falling", "free runs' row starts",
       [](TWaterPlan& p) { p.FreeRuns.RowStart[20] = p.FreeRuns.RowStart[21] + 1; }},
      {"a free run past its row", "free run outside its row",
       [](TWaterPlan& p) { p.FreeRuns.Runs[p.FreeRuns.RowStart[50]].End = RichW + 1; }},
      {"a free run over a pixel of another region", "free run holds a pixel of another region",
       [](TWaterPlan& p) { p.FreeRuns.Runs[p.FreeRuns.RowStart[50]].End += 1; }},
      {"a free run left out", "in no run",
       [](TWaterPlan& p) {
         p.FreeRuns.Runs.erase(p.FreeRuns.Runs.begin() + p.FreeRuns.RowStart[50]);
         for (std::size_t y = 51; y < p.FreeRuns.RowStart.size(); ++y)
           --p.FreeRuns.RowStart[y];
       }},
      {"a scattered run's source row below the picture", "source row outside the picture",
       [&](TWaterPlan& p) {
         const auto [row, i] =
             findRun(p, [](const TWaterRun&, int32_t, TStripRow) { return true; });
         const TWaterRun& run = p.Scattered.Runs[i];
         p.Offsets[run.Source][run.Start] = p.NearOffsets[run.Source][run.Start] = RichH;
       }},
      {"a run clearer than it is", "not as clear",
       [&](TWaterPlan& p) {
         const auto [row, i] =
             findRun(p, [](const TWaterRun& r, int32_t, TStripRow) { return r.Clear > 0; });
         p.Scattered.Runs[i].Clear = MostClear;
       }},
      {"a run farther from its region than it is", "nearer its region",
       [&](TWaterPlan& p) {
         // A clear run lies in its region: its own pixels are of its source.
         const auto [row, i] = findRun(p, [&](const TWaterRun& r, int32_t, TStripRow) {
           return r.Clear > 0 && p.MostColumnReach[r.Source] >= 1;
         });
         p.Scattered.Runs[i].Apart = 1;
       }},
      {"a run that frames write after the walked ones", "walked ones",
       [&](TWaterPlan& p) {
         const auto [row, i] = findRun(p, [&](const TWaterRun&, int32_t i, TStripRow r) {
           return i + 1 == p.Scattered.Walked[r.I];
         });
         p.Scattered.Walked[row.I] -= 1;
       }},
      {"a clear run among the tested ones", "write without tests among them",
       [&](TWaterPlan& p) {
         const auto [row, i] = findRun(p, [&](const TWaterRun&, int32_t i, TStripRow r) {
           return i + 1 == p.Scattered.Tested[r.I] && i >= p.Scattered.RowRuns[r.I];
         });
         p.Scattered.Tested[row.I] -= 1;
       }},
      {"a stretch left out", "in no stretch",
       [](TWaterPlan& p) {
         auto& s = p.Scattered;
         s.Stretches.erase(s.Stretches.begin());
         for (int32_t& start : s.RowStretches)
           start = std::max(start - 1, 0);
       }},
      {"a stretch of another source", "not of a clear run of its source",
       [](TWaterPlan& p) {
         for (TClearStretch& t : p.Scattered.Stretches)
           if (t.Source >= 0) {
             t.Source = t.Source == 2 ? 3 : 2;
             return;
           }
       }},
      {"a stretch that writes the scene over a clear run",
       "scene over a pixel that water can write",
       [](TWaterPlan& p) {
         for (const TClearStretch& t : p.Scattered.Stretches)
           if (t.Source < 0) {
             p.Scattered.Classes[t.At] = SceneClass; // a stretch starts with a clear pixel
             return;
           }
       }},
      {"a tested run no longer held apart", "held pixels",
       [&](TWaterPlan& p) {
         const auto [row, i] = findRun(p, [&](const TWaterRun& r, int32_t i, TStripRow at) {
           return r.Held && i >= p.Scattered.Tested[at.I] && i < p.Scattered.Walked[at.I];
         });
         p.Scattered.Runs[i].Held = false;
       }},
      {"a class column that leads elsewhere", "class column",
       [](TWaterPlan& p) { p.ClassColumns[8 * 7 + 2] += 1; }},
      {"a contested pixel's sources not by falling source row", "falling source row",
       [&](TWaterPlan& p) {
         TContestedPixel& c = p.Scattered.Contested[findContested(p).second];
         std::swap(c.Sources[0], c.Sources[1]);
         std::swap(c.Apart[0], c.Apart[1]);
       }},
      {"a contested pixel of five sources", "too many sources",
       [&](TWaterPlan& p) { p.Scattered.Contested[findContested(p).second].Count = 5; }},
      {"a contested pixel listed twice", "listed twice",
       [&](TWaterPlan& p) {
         const auto [row, i] = findContested(p);
         p.Scattered.Contested.insert(p.Scattered.Contested.begin() + i, p.Scattered.Contested[i]);
         for (std::size_t j = row.I + 1; j < p.Scattered.RowContested.size(); ++j)
           ++p.Scattered.RowContested[j];
       }},
      {"a top column beyond the picture", "top column outside",
       [](TWaterPlan& p) { p.TopColumns[2].push_back(RichW); }},
      {"a span that leaves out a scattered run", "leaves out a scattered run",
       [&](TWaterPlan& p) {
         const auto [row, i] =
             findRun(p, [](const TWaterRun& r, int32_t, TStripRow) { return r.Start > 100; });
         p.Spans[row.Row].End = p.Scattered.Runs[i].Start;
       }},
      {"the spans' pixels miscounted", "spans' pixels miscounted",
       [](TWaterPlan& p) { p.SpanPixels += 1; }},
      {"two kept runs' pixels in one place", "after the run before",
       [](TWaterPlan& p) {
         std::vector<TKeptRun*> stored;
         for (TKeptRun& run : p.Kept.Runs)
           if (!run.Scene) stored.push_back(&run);
         stored.at(1)->At = stored.at(0)->At;
       }},
      {"a kept run of the scene where a frame writes", "kept run of the scene over a pixel",
       [](TWaterPlan& p) {
         // The last stored run, made one of the scene (counted as such): frames may write there.
         for (auto run = p.Kept.Runs.rbegin(); run != p.Kept.Runs.rend(); ++run)
           if (!run->Scene) {
             run->Scene = true;
             const std::size_t pixels = static_cast<std::size_t>(run->End - run->Start);
             p.Kept.Count -= pixels;
             p.Kept.ScenePixels += pixels;
             ++p.Kept.SceneRuns;
             return;
           }
       }},
      {"a kept run left out", "is not kept",
       [](TWaterPlan& p) {
         const std::size_t gone = p.Kept.Runs[0].End - p.Kept.Runs[0].Start;
         p.Kept.Runs.erase(p.Kept.Runs.begin());
         for (TKeptRun& run : p.Kept.Runs)
           run.At -= gone;
         p.Kept.Count -= gone;
         for (std::size_t y = 0; y < p.Kept.RowRuns.size(); ++y)
           if (p.Kept.RowRuns[y] > 0) --p.Kept.RowRuns[y];
       }},
  };
  for (const Case& c : cases) {
    TWaterPlan plan = RichPlan();
    c.Break(plan);
    const std::string verdict = Verdict(plan);
    EXPECT_NE(verdict.find(c.Says), std::string::npos) << c.Name << ": " << verdict;
  }
}

// Debug builds check every plan a generator is given.
TEST(WaterPlanValidate, DebugBuildsCheckThePlansGeneratorsAreGiven) {
#ifdef NDEBUG
  GTEST_SKIP() << "a build without assertions does not check";
#else
  TProject project;
  project.Scene().SetSize(RichW, RichH);
  TWaveGenerator generator;
  generator.SetProject(&project);
  TWaterPlan plan = RichPlan();
  plan.Scattered.Runs[0].Clear = MostClear;
  EXPECT_THROW(generator.SetPlan(std::move(plan)), std::logic_error);
  generator.SetPlan(RichPlan());
  generator.NextFrame();
#endif
}
