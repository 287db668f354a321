#include "WaveGenerator.h"

#include "Maths.h"
#include "ProcessorVariants.h"
#include "Project.h"
#include "Random.h"
#include "WorkerPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace od {

namespace {

// CosDeg of a whole number of degrees, from a table for the angles of one turn.
double CosDegWhole(int64_t degrees) {
  static const std::array<double, 719> table = [] {
    std::array<double, 719> t{};
    for (int i = 0; i < 719; ++i)
      t[static_cast<std::size_t>(i)] = CosDeg(static_cast<double>(i - 359));
    return t;
  }();
  if (degrees > -360 && degrees < 360) return table[static_cast<std::size_t>(degrees + 359)];
  return CosDeg(static_cast<double>(degrees));
}

// dest[i] := source[i] for i in 0..count-1 where region[i] is k.
using TCopyWhere = void (*)(const int8_t*, const uint32_t*, uint32_t*, int32_t, int8_t);

void CopyWherePlain(const int8_t* region, const uint32_t* source, uint32_t* dest, int32_t count,
                    int8_t k) {
  for (int32_t i = 0; i < count; ++i)
    if (region[i] == k) dest[i] = source[i];
}

#if defined(__SSE2__)
void CopyWhereSse2(const int8_t* region, const uint32_t* source, uint32_t* dest, int32_t count,
                   int8_t k) {
  int32_t i = 0;
  const __m128i kk = _mm_set1_epi8(k);
  for (; i + 16 <= count; i += 16) {
    const __m128i same =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(region + i)), kk);
    const int bits = _mm_movemask_epi8(same);
    if (bits == 0) continue;
    // The byte tests widened to one 32-bit lane per pixel, four pixels at a time.
    const __m128i lo = _mm_unpacklo_epi8(same, same), hi = _mm_unpackhi_epi8(same, same);
    const __m128i take[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo),
                             _mm_unpacklo_epi16(hi, hi), _mm_unpackhi_epi16(hi, hi)};
    for (int q = 0; q < 4; ++q) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4 * q));
      if (bits != 0xFFFF) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i + 4 * q));
        v = _mm_or_si128(_mm_and_si128(take[q], v), _mm_andnot_si128(take[q], old));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i + 4 * q), v);
    }
  }
  CopyWherePlain(region + i, source + i, dest + i, count - i, k);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// 32 pixels a test: groups all of source k are copied whole, groups of none are passed over,
// and only the eights of the others that hold both are blended with what dest holds.
__attribute__((target("avx2"))) void CopyWhereAvx2(const int8_t* region, const uint32_t* source,
                                                   uint32_t* dest, int32_t count, int8_t k) {
  int32_t i = 0;
  const __m256i kk = _mm256_set1_epi8(k);
  for (; i + 32 <= count; i += 32) {
    const __m256i same =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(region + i)), kk);
    const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(same));
    if (bits == 0) continue;
    const auto* from = reinterpret_cast<const __m256i*>(source + i);
    auto* to = reinterpret_cast<__m256i*>(dest + i);
    if (bits == 0xFFFFFFFFu) {
      for (int q = 0; q < 4; ++q)
        _mm256_storeu_si256(to + q, _mm256_loadu_si256(from + q));
      continue;
    }
    const __m128i lo = _mm256_castsi256_si128(same), hi = _mm256_extracti128_si256(same, 1);
    const __m128i eights[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
    for (int q = 0; q < 4; ++q) {
      const uint32_t part = (bits >> (8 * q)) & 0xFFu;
      if (part == 0) continue;
      __m256i v = _mm256_loadu_si256(from + q);
      if (part != 0xFFu) // the byte tests widened to one 32-bit lane per pixel
        v = _mm256_blendv_epi8(_mm256_loadu_si256(to + q), v, _mm256_cvtepi8_epi32(eights[q]));
      _mm256_storeu_si256(to + q, v);
    }
  }
  CopyWherePlain(region + i, source + i, dest + i, count - i, k);
}
#endif

const TProcessorVariants<TCopyWhere, 3>& CopyWhereRoutines() {
  static const TProcessorVariants<TCopyWhere, 3> variants {
    {CopyWherePlain, true},
#if defined(__SSE2__)
        {CopyWhereSse2, true},
#endif
#if defined(__x86_64__) && defined(__GNUC__)
        {CopyWhereAvx2, ProcessorHasAvx2()},
#endif
  };
  return variants;
}

// What the scattered loops read and write: the region table, the scene and WaterFrame, all
// rows of Width at y * Width; and per scattered source its offsets and shifts held near the
// picture (the plan's NearOffsets and the frame's near shifts).
struct TScatterPicture {
  const int8_t* Region;
  const uint32_t* Scene;
  uint32_t* Water;
  int32_t Width, Height;
};
struct TScatterSource {
  int8_t K;
  const int32_t* Offsets;
  const int32_t* RowShift;
  const int32_t* ColumnShift;
};

// Columns from..to-1 of row d, all of whose pixels only source s can write: each pixel reads
// the wave values of its own source row d + offset, which is inside the picture. The shifts
// are held near the picture, so every sum fits 32 bits and clamps to the true row and column.
// The runs left to this loop lie near region borders, where the tests pass and fail as the
// waves move: each pixel is written with a choice of the new and the old value, which costs
// less than the branches' mispredictions.
// The value that a pixel keeps where its tests fail is the one at held[x - from], which gets the
// new value too: the row written itself, or the pixels a frame written into a picture holds.
void ScatterRunPlain(const TScatterPicture& p, const TScatterSource& s, int32_t d, int32_t from,
                     int32_t to, uint32_t* held) {
  const int32_t w = p.Width, h = p.Height;
  const std::size_t dRow = static_cast<std::size_t>(d) * w;
  const int8_t* regionD = p.Region + dRow;
  uint32_t* waterD = p.Water + dRow;
  uint32_t* heldX = held - from;
  for (int32_t x = from; x < to; ++x) {
    const int32_t y = d + s.Offsets[x];
    const int32_t row = std::clamp(d + s.RowShift[y], 0, h - 1);
    const int32_t c = std::clamp(x + s.ColumnShift[y], 0, w - 1);
    const std::size_t at = static_cast<std::size_t>(row) * w + static_cast<std::size_t>(c);
    const bool passes = (regionD[c] == s.K) & (p.Region[at] == s.K);
    const uint32_t read = p.Scene[at], old = heldX[x];
    const uint32_t pixel = passes ? read : old;
    waterD[x] = pixel;
    heldX[x] = pixel;
  }
}

// ScatterRunPlain where no read clamps: the run and its row lie farther from the picture's
// edges than the frame's shifts reach, so each pixel reads the scene at its own place moved
// by delta, and its column moved by the column shift.
void ScatterRunInside(const TScatterPicture& p, const TScatterSource& s, const int32_t* delta,
                      int32_t d, int32_t from, int32_t to, uint32_t* held) {
  const std::size_t dRow = static_cast<std::size_t>(d) * p.Width;
  const int8_t* regionD = p.Region + dRow;
  const uint32_t* sceneD = p.Scene + dRow;
  uint32_t* waterD = p.Water + dRow;
  const int32_t* deltaD = delta + d;
  const int32_t* columnShiftD = s.ColumnShift + d;
  uint32_t* heldX = held - from;
  for (int32_t x = from; x < to; ++x) {
    const int32_t o = s.Offsets[x];
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) + deltaD[o];
    const bool passes = (regionD[x + columnShiftD[o]] == s.K) & (regionD[at] == s.K);
    const uint32_t read = sceneD[at], old = heldX[x];
    const uint32_t pixel = passes ? read : old;
    waterD[x] = pixel;
    heldX[x] = pixel;
  }
}

// ScatterRunPlain where every pixel of the run passes the tests and no read clamps: each
// pixel reads the scene at its own place moved by delta, row shift * Width + column shift.
void ScatterRunClear(const TScatterPicture& p, const TScatterSource& s, const int32_t* delta,
                     int32_t d, int32_t from, int32_t to) {
  const std::size_t dRow = static_cast<std::size_t>(d) * p.Width;
  const uint32_t* sceneD = p.Scene + dRow;
  uint32_t* waterD = p.Water + dRow;
  const int32_t* deltaD = delta + d;
  const int32_t* offsets = s.Offsets;
  int32_t x = from;
  // Four pixels at a time, their reads ahead of their writes: the processor then has more
  // reads of scattered rows in flight (about an eighth faster at 4K than one by one).
  for (; x + 4 <= to; x += 4) {
    const std::ptrdiff_t a = deltaD[offsets[x]], b = deltaD[offsets[x + 1]];
    const std::ptrdiff_t c = deltaD[offsets[x + 2]], e = deltaD[offsets[x + 3]];
    const uint32_t p0 = sceneD[x + a], p1 = sceneD[x + 1 + b];
    const uint32_t p2 = sceneD[x + 2 + c], p3 = sceneD[x + 3 + e];
    waterD[x] = p0;
    waterD[x + 1] = p1;
    waterD[x + 2] = p2;
    waterD[x + 3] = p3;
  }
  for (; x < to; ++x)
    waterD[x] = sceneD[static_cast<std::ptrdiff_t>(x) + deltaD[offsets[x]]];
}

// Columns from..to-1 of row d, a stretch of pixels of several sources' clear runs and of the
// scene: per pixel its class (classes[x - from]) picks, through the plan's class columns, the
// delta that moves it, 0 for the scene.
void ScatterStretch(const TScatterPicture& p, const int8_t* classes, const int32_t* classColumns,
                    const int32_t* allDelta, int32_t d, int32_t from, int32_t to) {
  const std::size_t dRow = static_cast<std::size_t>(d) * p.Width;
  const uint32_t* sceneD = p.Scene + dRow;
  uint32_t* waterD = p.Water + dRow;
  const int32_t* deltaD = allDelta + d;
  const int8_t* c = classes - from;
  int32_t x = from;
  auto delta = [&](int32_t at) {
    return static_cast<std::ptrdiff_t>(
        deltaD[classColumns[static_cast<std::size_t>(at) * 8 + static_cast<uint8_t>(c[at])]]);
  };
  for (; x + 4 <= to; x += 4) {
    const std::ptrdiff_t a = delta(x), b = delta(x + 1), e = delta(x + 2), f = delta(x + 3);
    const uint32_t p0 = sceneD[x + a], p1 = sceneD[x + 1 + b];
    const uint32_t p2 = sceneD[x + 2 + e], p3 = sceneD[x + 3 + f];
    waterD[x] = p0;
    waterD[x + 1] = p1;
    waterD[x + 2] = p2;
    waterD[x + 3] = p3;
  }
  for (; x < to; ++x)
    waterD[x] = sceneD[x + delta(x)];
}

// A pixel of row d that several scattered sources can write, from the sources' source rows
// that lie in their regions, lowest first: the first write that passes the region tests
// stands. Each of those rows is inside the picture, so its offset was not held.
// A source whose region lies farther in the row written than its column shifts reach
// (columnReach) is passed over.
// The pixel keeps the value at held where no write passes, and held gets the new one.
void ContestedPixel(const TScatterPicture& p, const TScatterSource* of, const int32_t* columnReach,
                    const TContestedPixel& pixel, int32_t d, uint32_t* held) {
  const int32_t w = p.Width, h = p.Height, x = pixel.X;
  const std::size_t dRow = static_cast<std::size_t>(d) * w;
  for (int i = 0; i < pixel.Count; ++i) {
    if (pixel.Apart[i] > columnReach[pixel.Sources[i]]) continue;
    const TScatterSource& s = of[pixel.Sources[i]];
    const int32_t y = d + s.Offsets[x];
    const int32_t row = std::clamp(d + s.RowShift[y], 0, h - 1);
    const int32_t c = std::clamp(x + s.ColumnShift[y], 0, w - 1);
    const std::size_t at = static_cast<std::size_t>(row) * w + static_cast<std::size_t>(c);
    if (p.Region[dRow + c] == s.K && p.Region[at] == s.K) {
      p.Water[dRow + x] = *held = p.Scene[at];
      return;
    }
  }
  p.Water[dRow + x] = *held;
}

} // namespace

int CopyWhereVariants() {
  return CopyWhereRoutines().Count();
}

void CopyWhere(int variant, const int8_t* region, const uint32_t* source, uint32_t* dest,
               int32_t count, int8_t k) {
  CopyWhereRoutines().Variant(variant)(region, source, dest, count, k);
}

void TWaterShifts::Reset(int32_t height) {
  const std::size_t rows = static_cast<std::size_t>(std::max(height, 0));
  for (int k = 0; k < 4; ++k) {
    Row[k].assign(rows, 0);
    Column[k].assign(rows, 0);
    NearRow[k].assign(rows, 0);
    NearColumn[k].assign(rows, 0);
    NearDelta[k].assign(rows, 0);
    Reach[k] = ColumnReach[k] = 0;
  }
  AllDelta.assign(rows * 5, 0);
}

void RowShifts(const TWaterPlan& plan, const int32_t (&phase)[4], TWaterShifts& shifts) {
  double a[4], f[4], da[4] = {0, 0, 0, 0}, df[4] = {0, 0, 0, 0};
  bool still[4];
  const TRegionMap& regions = plan.Regions;
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& p = plan.Waves[k];
    // A record without a period is a source without effect: no frequency, no displacement.
    still[k] = p.Period == 0;
    a[k] = p.Amplitude;
    f[k] = still[k] ? 0.0 : p.Frequency / (360.0 / p.Period);
  }
  for (int k = 0; k < 4; ++k) {
    if (!plan.Waves[k].Perspective) continue;
    a[k] = 0;
    const int32_t span = regions.Bottom[k] - regions.Top[k];
    if (span != 0) {
      da[k] = static_cast<double>(plan.Waves[k].Amplitude) / span;
      df[k] = f[k] / span;
    } else {
      da[k] = plan.Waves[k].Amplitude;
      df[k] = f[k];
    }
  }
  // Top to bottom: the perspective values grow row by row. Each row keeps the row and
  // column offsets that the source's shift flags let through.
  const int h = plan.Height(), w = plan.Width();
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& p = plan.Waves[k];
    int64_t* rowShift = shifts.Row[k].data();
    int64_t* columnShift = shifts.Column[k].data();
    int32_t* nearRowShift = shifts.NearRow[k].data();
    int32_t* nearColumnShift = shifts.NearColumn[k].data();
    int32_t* nearDelta = shifts.NearDelta[k].data();
    int32_t reach = 0, columnReach = 0;
    const int32_t top = std::max(regions.Top[k], 0), bottom = std::min(regions.Bottom[k], h - 1);
    for (int y = top; y <= bottom; ++y) {
      if (p.Perspective) {
        a[k] = a[k] + da[k];
        f[k] = f[k] - df[k] / 10;
      }
      if (still[k]) {
        rowShift[y] = columnShift[y] = 0;
        nearRowShift[y] = nearColumnShift[y] = nearDelta[y] = 0;
        continue;
      }
      const double theta = (h - y) * f[k] * 360 / h + phase[k];
      const int64_t r = Round(theta);
      // The displacements may exceed 32 bits (an amplitude near 2^31 grown by perspective).
      const int64_t V = Round(CosDegWhole(r % p.Period) * a[k]);
      const int64_t U = Round(CosDegWhole(r % 360) * a[k]);
      rowShift[y] = p.ShiftVertical ? V : 0;
      columnShift[y] = p.ShiftHorizontal ? U : 0;
      // A row d + shift beyond -h or 2h - 1 clamps like one at -h or 2h - 1; so for columns.
      nearRowShift[y] = static_cast<int32_t>(std::clamp<int64_t>(rowShift[y], -h, h));
      nearColumnShift[y] = static_cast<int32_t>(std::clamp<int64_t>(columnShift[y], -w, w));
      reach = std::max({reach, std::abs(nearRowShift[y]), std::abs(nearColumnShift[y])});
      columnReach = std::max(columnReach, std::abs(nearColumnShift[y]));
      // Only read where the frame's reach stays under 256 (the clear distances are below it).
      nearDelta[y] = reach < 256 ? nearRowShift[y] * w + nearColumnShift[y] : 0;
    }
    shifts.Reach[k] = reach;
    shifts.ColumnReach[k] = columnReach;
    std::copy(shifts.NearDelta[k].begin(), shifts.NearDelta[k].end(),
              shifts.AllDelta.begin() + static_cast<std::ptrdiff_t>(k) * h);
    // The runs were classed on these bounds (MostShifts): a frame beyond them would be wrong.
    if (!plan.Free[k] && (reach > plan.MostReach[k] || columnReach > plan.MostColumnReach[k]))
      throw std::logic_error(
          "the water's shifts reach farther than the waves' amplitude lets them");
  }
}

TWaveGenerator::TWaveGenerator()
    : FPlan(std::make_unique<const TWaterPlan>(PlanWater({}, {}, {}))),
      FWaterFrame(std::make_unique<TBitmap>()) {}

TWaveGenerator::~TWaveGenerator() = default;

void TWaveGenerator::SetProject(TProject* project) {
  FProject = project;
  FSpeedPercent = project->SpeedPercent();
}

const TBitmap& TWaveGenerator::Scene() const {
  return FProject->Scene();
}

void TWaveGenerator::Prepare(bool dropMask) {
  // What the last plan made goes first: the new plan's tables take its place, and the water
  // frame is made last, once the plan's own large tables are made.
  FPlan = std::make_unique<const TWaterPlan>(PlanWater({}, {}, {}));
  FShifts = {};
  FTopRow = {};
  FTopPixel = {};
  FIntoPicture = false;
  FKeptPixels = {};
  *FWaterFrame = TBitmap();
  FSceneBits = nullptr;
  FWaterBits = nullptr;
  Randomize();
  const TBitmap& scene = FProject->Scene();
  TRegionMap regions = ReadRegions(FProject->Mask(), scene.Width(), scene.Height());
  if (dropMask) FProject->Mask() = TBitmap();
  std::array<TWaveParam, 4> waves;
  for (int k = 0; k < 4; ++k)
    waves[k] = FProject->GetWaveParam(k);
  TScatterOffsets offsets = DrawScatterOffsets(waves, scene.Width());
  SetPlan(PlanWater(std::move(regions), waves, std::move(offsets)));
}

void TWaveGenerator::SetPlan(TWaterPlan plan) {
  if (!FProject || plan.Width() != FProject->Scene().Width() ||
      plan.Height() != FProject->Scene().Height())
    throw std::logic_error("a water plan for another size than the generator's scene");
#ifndef NDEBUG
  Validate(plan);
#endif
  FPlan = std::make_unique<const TWaterPlan>(std::move(plan));
  const int32_t w = FPlan->Width(), h = FPlan->Height();
  for (int32_t& p : FPhase)
    p = 0;
  FShifts.Reset(h);
  FTopRow.assign(static_cast<std::size_t>(w), -1);
  FTopPixel.assign(static_cast<std::size_t>(w), 0);
  FIntoPicture = false;
  FKeptPixels = {};
  // Both pictures are h contiguous rows of w words: row y starts at y * w.
  *FWaterFrame = TBitmap();
  FWaterFrame->SetSize(w, h);
  FWaterBits = h > 0 ? FWaterFrame->ScanLine(0) : nullptr;
  NextFrame();
  FWaterFrame->Draw(0, 0, FProject->Scene());
}

void TWaveGenerator::ReadSceneRows() {
  if (!FProject) return; // nothing bound: an empty plan, no rows
  const TBitmap& scene = FProject->Scene();
  if (scene.Width() != FPlan->Width() || scene.Height() != FPlan->Height())
    throw std::logic_error("the scene is not of the size the water was planned for: a load or "
                           "fit of the project needs a Prepare of its generator");
  FSceneBits = FPlan->Height() > 0 ? scene.ScanLine(0) : nullptr;
}

// A pixel of column x is only ever written from column x. A destination row d gets the writes
// of the sources without offsets from row d itself and those of the scattered sources from
// rows below d only, so the first kind is written first; of the scattered writes into one
// pixel the one from the lowest row comes last in the plain order and stands. Every band thus
// writes its own rows only. Shifts and offsets come from the file and may be near 2^31, and
// every clamp must see the true sum: the free sources' runs and row 0 sum in 64 bits; the
// scattered loops read the shifts held to the picture's extent, which clamp alike in 32 bits.
void TWaveGenerator::WaterRows(int32_t from, int32_t to) {
  const TWaterPlan& plan = *FPlan;
  const TWaterShifts& shifts = FShifts;
  const int w = plan.Width(), h = plan.Height();
  const int8_t* const regionIndex = plan.Regions.Index.data(); // the same row offset reaches
  uint32_t* const water = FWaterBits;                          // a row of the scene, of the
  const uint32_t* const scene = FSceneBits;                    // water and of the regions

  const TRowRuns& freeRuns = plan.FreeRuns;
  const TCopyWhere copyWhere = CopyWhereRoutines().Widest();
  for (int y = from; y < to; ++y) {
    for (int32_t run = freeRuns.RowStart[y]; run < freeRuns.RowStart[y + 1]; ++run) {
      const TWaterRun& r = freeRuns.Runs[run];
      const int16_t k = r.Source;
      const int64_t rowShift = shifts.Row[k][y], columnShift = shifts.Column[k][y];
      const std::size_t dRow = static_cast<std::size_t>(y) * w;
      const std::size_t sRow =
          static_cast<std::size_t>(std::clamp<int64_t>(y + rowShift, 0, h - 1)) * w;
      const int8_t* regionS = regionIndex + sRow;
      const uint32_t* sceneS = scene + sRow;
      uint32_t* waterD = water + dRow;
      // Where x + columnShift stays inside this run, the destination row's test holds by
      // itself (the run is all source k) and no clamping is needed.
      const int32_t inner0 =
          static_cast<int32_t>(std::clamp<int64_t>(r.Start - columnShift, r.Start, r.End));
      const int32_t inner1 =
          static_cast<int32_t>(std::clamp<int64_t>(r.End - columnShift, inner0, r.End));
      auto edge = [&](int32_t a, int32_t b) {
        for (int32_t x = a; x < b; ++x) {
          const int64_t c = std::clamp<int64_t>(x + columnShift, 0, w - 1);
          if (regionIndex[dRow + c] == k && regionS[c] == k) waterD[x] = sceneS[c];
        }
      };
      edge(r.Start, inner0);
      if (inner0 < inner1)
        copyWhere(regionS + inner0 + columnShift, sceneS + inner0 + columnShift, waterD + inner0,
                  inner1 - inner0, static_cast<int8_t>(k));
      edge(inner1, r.End);
    }
  }

  const TScatterPicture picture{regionIndex, scene, water, w, h};
  TScatterSource sources[4];
  int scatteredSources = 0;
  for (int k = 0; k < 4; ++k)
    if (!plan.Free[k])
      sources[scatteredSources++] = {static_cast<int8_t>(k), plan.NearOffsets[k].data(),
                                     shifts.NearRow[k].data(), shifts.NearColumn[k].data()};
  TScatterSource of[4];
  for (int i = 0; i < scatteredSources; ++i)
    of[sources[i].K] = sources[i];
  const TScatterStrips& scattered = plan.Scattered;
  const int32_t strips = (w + ScatterStrip - 1) / ScatterStrip;
  // The frame's reaches and the plan's runs held here, where the loops' writes of pixel words
  // cannot be taken for writes to them.
  int32_t frameReach[4], columnReach[4];
  const int32_t* nearDelta[4];
  for (int k = 0; k < 4; ++k) {
    frameReach[k] = shifts.Reach[k];
    columnReach[k] = shifts.ColumnReach[k];
    nearDelta[k] = shifts.NearDelta[k].data();
  }
  const TWaterRun* const runs = scattered.Runs.data();
  const TContestedPixel* const contested = scattered.Contested.data();
  const TClearStretch* const stretches = scattered.Stretches.data();
  const int8_t* const classes = scattered.Classes.data();
  const int32_t* const classColumns = plan.ClassColumns.data();
  const int32_t* const allDelta = shifts.AllDelta.data();
  // Frames written into a picture hold the tested pixels after the kept ones.
  uint32_t* const held = FIntoPicture ? FKeptPixels.data() + plan.Kept.Count : nullptr;
  // The rows that the next rows' clear runs will read come in ahead of them, where the
  // frame's shifts are short enough for that to be a few rows; and so do the rows of the
  // water frame written a few rows on.
  int32_t reach = 0;
  for (int i = 0; i < scatteredSources; ++i)
    reach = std::max(reach, frameReach[sources[i].K]);
  const int32_t ahead = reach < 256 ? reach + 8 : h;
  constexpr int32_t writtenAhead = 4;
  for (int32_t strip = 0; scatteredSources > 0 && strip < strips; ++strip) {
    const std::size_t stripAt = static_cast<std::size_t>(strip) * (h + 1);
    const int32_t* stripRuns = scattered.RowRuns.data() + stripAt;
    const int32_t* stripContested = scattered.RowContested.data() + stripAt;
    const int32_t* stripWalked = scattered.Walked.data() + stripAt;
    const int32_t* stripTested = scattered.Tested.data() + stripAt;
    const int32_t* stripStretches = scattered.RowStretches.data() + stripAt;
    const std::size_t* stripHeld = scattered.Held.data() + stripAt;
    const int32_t stripStart = strip * ScatterStrip,
                  stripEnd = std::min(stripStart + ScatterStrip, w);
    for (int d = std::max(from, 1); d < to; ++d) {
      // The rows fetched, of the scene and of the regions, are the lowest that row d + 8
      // reads: only where that row has water.
      const int32_t reader = d + ahead - reach;
      if (d + ahead < h && (stripRuns[reader] != stripRuns[reader + 1] ||
                            stripContested[reader] != stripContested[reader + 1])) {
        const std::size_t next = static_cast<std::size_t>(d + ahead) * w;
        for (int32_t x = stripStart; x < stripEnd; x += 16)
          __builtin_prefetch(scene + next + x);
        for (int32_t x = stripStart; x < stripEnd; x += 64)
          __builtin_prefetch(regionIndex + next + x);
      }
      if (d + writtenAhead < to && stripRuns[d + writtenAhead] != stripWalked[d + writtenAhead]) {
        const std::size_t next = static_cast<std::size_t>(d + writtenAhead) * w;
        for (int32_t x = stripStart; x < stripEnd; x += 16)
          __builtin_prefetch(water + next + x, 1);
      }
      for (int32_t i = stripStretches[d]; i < stripStretches[d + 1]; ++i) {
        const TClearStretch& t = stretches[i];
        if (t.Source >= 0)
          ScatterRunClear(picture, of[t.Source], nearDelta[t.Source], d, t.Start, t.End);
        else
          ScatterStretch(picture, classes + t.At, classColumns, allDelta, d, t.Start, t.End);
      }
      // The pixels that the tests may leave: in the row itself, or held apart for a picture.
      uint32_t* const waterD = water + static_cast<std::size_t>(d) * w;
      uint32_t* heldAt = held ? held + stripHeld[d] : nullptr;
      for (int32_t run = stripTested[d]; run < stripWalked[d]; ++run) {
        const TWaterRun& r = runs[run];
        const int k = r.Source;
        const int32_t count = r.End - r.Start;
        const bool apart = held && r.Held;
        uint32_t* const heldRun = apart ? heldAt : waterD + r.Start;
        if (apart) heldAt += count;
        // The row written holds no pixel of k in reach of this frame's column shifts.
        if (r.Apart > columnReach[k]) {
          if (apart) std::memcpy(waterD + r.Start, heldRun, static_cast<std::size_t>(count) * 4);
          continue;
        }
        // A run that lies farther from any other region and from the picture's edges than
        // this frame's shifts reach passes both region tests everywhere and never clamps.
        if (r.Clear > frameReach[k]) {
          ScatterRunClear(picture, of[k], nearDelta[k], d, r.Start, r.End);
          if (apart) std::memcpy(heldRun, waterD + r.Start, static_cast<std::size_t>(count) * 4);
        } else if (frameReach[k] < 256 && d >= frameReach[k] && d + frameReach[k] < h &&
                   r.Start >= columnReach[k] && r.End + columnReach[k] <= w)
          ScatterRunInside(picture, of[k], nearDelta[k], d, r.Start, r.End, heldRun);
        else
          ScatterRunPlain(picture, of[k], d, r.Start, r.End, heldRun);
      }
      for (int32_t i = stripContested[d]; i < stripContested[d + 1]; ++i)
        ContestedPixel(picture, of, columnReach, contested[i], d,
                       held && contested[i].Held ? heldAt++ : waterD + contested[i].X);
    }
  }
  if (from == 0 && h > 0) TopRow();
}

void TWaveGenerator::TopRow() {
  const TWaterPlan& plan = *FPlan;
  const int w = plan.Width(), h = plan.Height();
  const std::vector<int8_t>& regions = plan.Regions.Index;
  for (int k = 0; k < 4; ++k)
    for (int32_t x : plan.TopColumns[k])
      FTopRow[x] = -1;
  for (int k = 0; k < 4; ++k) {
    const int64_t top = std::max(plan.Regions.Top[k], 0);
    for (int32_t x : plan.TopColumns[k]) {
      const int64_t j = plan.Offsets[k][x];
      // The rows y <= j write into row 0; from the lowest up, the first that writes stands.
      for (int64_t y = std::min<int64_t>(j, h - 1); y >= top && y > FTopRow[x]; --y) {
        if (regions[static_cast<std::size_t>(y) * w + x] != k) continue;
        const int64_t s = std::clamp<int64_t>(y - j + FShifts.Row[k][y], 0, h - 1);
        const int64_t c = std::clamp<int64_t>(x + FShifts.Column[k][y], 0, w - 1);
        const std::size_t at = static_cast<std::size_t>(s) * w + static_cast<std::size_t>(c);
        if (regions[static_cast<std::size_t>(c)] == k && regions[at] == k) {
          FTopRow[x] = static_cast<int32_t>(y);
          FTopPixel[x] = FSceneBits[at];
          break;
        }
      }
    }
  }
  for (int k = 0; k < 4; ++k)
    for (int32_t x : plan.TopColumns[k])
      if (FTopRow[x] >= 0) FWaterBits[x] = FTopPixel[x];
}

void TWaveGenerator::NextFrame() {
  NextWaterFrame();
  if (!FWeatherOn) return;
  MakeWeatherFrame();
  FWeatherFrame->Draw(0, 0, *FWaterFrame);
  TBitmapPlotter picture(*FWeatherFrame);
  DrawWeather(picture);
}

void TWaveGenerator::NextWaterFrame() {
  StartWaterFrame();
  Workers().ForRows(FPlan->Height(), 16, FWaterCost,
                    [this](int from, int to) { WaterRows(from, to); });
  FinishWaterFrame();
}

void TWaveGenerator::StartWaterFrame() {
  ReadSceneRows();
  if (FIntoPicture) MakeWaterFrameAgain();
  RowShifts(*FPlan, FPhase, FShifts);
}

bool TWaveGenerator::StartWaterFrame(const TPixelRows& picture) {
  ReadSceneRows();
  const TWaterPlan& plan = *FPlan;
  RowShifts(plan, FPhase, FShifts);
  const TKeptRuns& kept = plan.Kept;
  const std::size_t keptCost =
      2 * kept.Count + kept.ScenePixels + KeptRunPixels * (2 * kept.Runs.size() - kept.SceneRuns);
  const bool cheap = FKeptShare == 0 || keptCost * FKeptShare <= plan.SpanPixels;
  const bool fits = cheap && picture.Bits && plan.Height() > 0 && picture.Width == plan.Width() &&
                    picture.Height == plan.Height() && picture.Pitch == plan.Width();
  bool within = true;
  for (int k = 0; k < 4; ++k)
    if (!plan.Regions.Empty(k)) within = within && FShifts.Reach[k] < plan.Needs.KeptClear[k];
  if (FIntoPicture && !within)
    throw std::logic_error(
        "the water's shifts reach farther than the pixels kept for the picture allow");
  if (!fits || !within) {
    if (FIntoPicture) MakeWaterFrameAgain();
    return false;
  }
  if (!FIntoPicture) KeepWhatFramesLeave();
  FWaterBits = picture.Bits;
  return true;
}

void TWaveGenerator::PictureRows(int32_t from, int32_t to) {
  // The pixels that this frame may leave as they are get what the last frame left there;
  // after the water, what this one leaves is kept for the next.
  PutKept(FWaterBits, from, to);
  WaterRows(from, to);
  TakeKept(FWaterBits, from, to);
}

void TWaveGenerator::PutKept(uint32_t* bits, int32_t from, int32_t to) const {
  const TKeptRuns& kept = FPlan->Kept;
  for (int32_t y = from; y < to; ++y) {
    uint32_t* row = bits + static_cast<std::size_t>(y) * FPlan->Width();
    const uint32_t* scene = FSceneBits + static_cast<std::size_t>(y) * FPlan->Width();
    for (int32_t run = kept.RowRuns[y]; run < kept.RowRuns[y + 1]; ++run) {
      const TKeptRun& r = kept.Runs[run];
      std::memcpy(row + r.Start, r.Scene ? scene + r.Start : FKeptPixels.data() + r.At,
                  static_cast<std::size_t>(r.End - r.Start) * 4);
    }
  }
}

void TWaveGenerator::TakeKept(const uint32_t* bits, int32_t from, int32_t to) {
  const TKeptRuns& kept = FPlan->Kept;
  for (int32_t y = from; y < to; ++y) {
    const uint32_t* row = bits + static_cast<std::size_t>(y) * FPlan->Width();
    for (int32_t run = kept.RowRuns[y]; run < kept.RowRuns[y + 1]; ++run) {
      const TKeptRun& r = kept.Runs[run];
      if (!r.Scene)
        std::memcpy(FKeptPixels.data() + r.At, row + r.Start,
                    static_cast<std::size_t>(r.End - r.Start) * 4);
    }
  }
}

void TWaveGenerator::HoldTested(uint32_t* bits, bool into) {
  const TWaterPlan& plan = *FPlan;
  const TScatterStrips& s = plan.Scattered;
  const int32_t w = plan.Width(), h = plan.Height();
  uint32_t* const held = FKeptPixels.data() + plan.Kept.Count;
  for (std::size_t i = 0; i < s.Held.size(); ++i) {
    const int32_t d = static_cast<int32_t>(i % (static_cast<std::size_t>(h) + 1));
    if (d == h) continue;
    uint32_t* row = bits + static_cast<std::size_t>(d) * w;
    uint32_t* at = held + s.Held[i];
    for (int32_t run = s.Tested[i]; run < s.Walked[i]; ++run) {
      const TWaterRun& r = s.Runs[run];
      if (!r.Held) continue;
      const std::size_t bytes = static_cast<std::size_t>(r.End - r.Start) * 4;
      if (into)
        std::memcpy(row + r.Start, at, bytes);
      else
        std::memcpy(at, row + r.Start, bytes);
      at += r.End - r.Start;
    }
    for (int32_t c = s.RowContested[i]; c < s.RowContested[i + 1]; ++c) {
      if (!s.Contested[c].Held) continue;
      if (into)
        row[s.Contested[c].X] = *at;
      else
        *at = row[s.Contested[c].X];
      ++at;
    }
  }
}

void TWaveGenerator::KeepWhatFramesLeave() {
  FKeptPixels.resize(FPlan->Kept.Count + FPlan->Scattered.HeldCount);
  TakeKept(FWaterFrame->ScanLine(0), 0, FPlan->Height());
  HoldTested(FWaterFrame->ScanLine(0), false);
  *FWaterFrame = TBitmap();
  FIntoPicture = true;
}

void TWaveGenerator::MakeWaterFrameAgain() {
  FWaterFrame->SetSize(FPlan->Width(), FPlan->Height());
  FWaterFrame->Draw(0, 0, FProject->Scene());
  FWaterBits = FWaterFrame->ScanLine(0);
  PutKept(FWaterBits, 0, FPlan->Height());
  HoldTested(FWaterBits, true);
  FIntoPicture = false;
  FKeptPixels = {};
}

void TWaveGenerator::FinishWaterFrame() {
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& wave = FPlan->Waves[k];
    const int64_t step = Round(wave.PhaseStep * (FSpeedPercent / 100.0));
    // Phases wrap around on 32-bit overflow.
    const uint32_t phase = static_cast<uint32_t>(FPhase[k]);
    const uint32_t delta = static_cast<uint32_t>(step);
    FPhase[k] = static_cast<int32_t>(wave.PhaseIncreasing != 0 ? phase + delta : phase - delta);
  }

  if (!FWeatherOn) return;
  const TWeatherParam& weather = FProject->Weather();
  if (weather.Kind == 1 && FSnow) {
    FSnow->SpeedPercent = FSpeedPercent;
    FSnow->SpeedIndex = weather.SpeedIndex;
    FSnow->Move();
  } else if (weather.Kind == 2 && FRain) {
    FRain->SpeedPercent = FSpeedPercent;
    FRain->SpeedIndex = weather.SpeedIndex;
    FRain->DropLengthFactor = weather.DropLength;
    FRain->Angle = 180 - static_cast<int64_t>(weather.Angle);
    FRain->Move();
  }
}

void TWaveGenerator::DrawWeather(TPixelPlotter& picture) const {
  if (!FWeatherOn) return;
  const int32_t kind = FProject->Weather().Kind;
  if (kind == 1 && FSnow)
    FSnow->Draw(picture);
  else if (kind == 2 && FRain)
    FRain->Draw(picture);
}

void TWaveGenerator::SetWeather(bool enabled) {
  FWeatherOn = enabled;
  FWeatherFrame.reset();
  FSnow.reset();
  FRain.reset();
  if (!enabled) return;
  const TWeatherParam& weather = FProject->Weather();
  if (weather.Kind == 1) {
    FSnow = std::make_unique<TSnow>();
    FSnow->Width = FPlan->Width();
    FSnow->Height = FPlan->Height();
    FSnow->SetCount(weather.Count);
    FSnow->Reset();
  } else if (weather.Kind == 2) {
    FRain = std::make_unique<TRain>();
    FRain->Width = FPlan->Width();
    FRain->Height = FPlan->Height();
    FRain->SetCount(weather.Count);
    FRain->Reset();
  }
}

void TWaveGenerator::MakeWeatherFrame() const {
  if (!FWeatherFrame) FWeatherFrame = std::make_unique<TBitmap>(FPlan->Width(), FPlan->Height());
}

const TBitmap& TWaveGenerator::CurrentFrame() const {
  if (!FWeatherOn) return *FWaterFrame;
  MakeWeatherFrame();
  return *FWeatherFrame;
}

} // namespace od
