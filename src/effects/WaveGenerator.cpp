#include "WaveGenerator.h"

#include "MaskCode.h"
#include "Maths.h"
#include "Project.h"
#include "Random.h"
#include "System.h"
#include "WorkerPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace od {

TWaveGenerator::TWaveGenerator() : FWaterFrame(std::make_unique<TBitmap>()) {}

TWaveGenerator::~TWaveGenerator() = default;

void TWaveGenerator::SetProject(TProject* project) {
  FProject = project;
  FScene = &project->Scene();
  FMask = &project->Mask();
  for (int k = 0; k < 4; ++k)
    FParams[k] = &project->GetWaveParam(k);
  FSpeedPercent = project->SpeedPercent();
}

void TWaveGenerator::Prepare(bool dropMask) {
  FIntoPicture = false;
  FKeptRuns.clear();
  FKeptRowRuns.assign(static_cast<std::size_t>(FScene->Height()) + 1, 0);
  FKeptCount = 0;
  FSpanPixels = 0;
  FKeptPixels = {};
  FPreparedRevision = FProject->Revision();
  FWidth = FScene->Width();
  FHeight = FScene->Height();
  // The water frame is made last, once the set-up's own large tables are gone.
  *FWaterFrame = TBitmap();
  Randomize();
  for (int32_t& p : FPhase)
    p = 0;

  FSceneBits = FHeight > 0 ? FScene->ScanLine(0) : nullptr;

  for (int k = 0; k < 4; ++k) {
    FRegionTop[k] = 50000;
    FRegionBottom[k] = 0;
  }
  FRegionIndex.assign(static_cast<std::size_t>(FWidth) * FHeight + 3, -1);
  for (int y = 0; y < FHeight; ++y) {
    ThrowIfCancelled(); // cancelled work stops within a row, here and below
    // A mask smaller than the scene has no water where it has no pixels.
    const uint32_t* mask = y < FMask->Height() ? FMask->ScanLine(y) : nullptr;
    const int maskWidth = mask ? std::min(FWidth, FMask->Width()) : 0;
    int8_t* regions = FRegionIndex.data() + static_cast<std::size_t>(y) * FWidth;
    for (int x = 0; x < maskWidth; ++x) {
      int32_t level = MaskLevel(mask[x]);
      if (level > 0) {
        if (y <= FRegionTop[level - 1]) FRegionTop[level - 1] = y;
        if (y >= FRegionBottom[level - 1]) FRegionBottom[level - 1] = y;
      }
      regions[x] = static_cast<int8_t>(level - 1);
    }
  }
  if (dropMask) FProject->Mask() = TBitmap();

  for (int k = 0; k < 4; ++k) {
    FScatterRows[k].resize(static_cast<std::size_t>(FWidth));
    FNearScatterRows[k].resize(static_cast<std::size_t>(FWidth));
    // A negative range gives offset 0, drawn like Random(0) so the sequence stays in step.
    const int32_t range = std::max(FParams[k]->Scatter, 0);
    FScatterFree[k] = true;
    for (int x = 0; x < FWidth; ++x) {
      FScatterRows[k][x] = Random(range);
      FScatterFree[k] = FScatterFree[k] && FScatterRows[k][x] == 0;
      FNearScatterRows[k][x] = std::min(FScatterRows[k][x], FHeight);
    }
    FRowShift[k].assign(static_cast<std::size_t>(FHeight), 0);
    FColumnShift[k].assign(static_cast<std::size_t>(FHeight), 0);
    FNearRowShift[k].assign(static_cast<std::size_t>(FHeight), 0);
    FNearColumnShift[k].assign(static_cast<std::size_t>(FHeight), 0);
    FNearDelta[k].assign(static_cast<std::size_t>(FHeight), 0);
  }

  // The water of each row as runs of one source, so that frames never look at dry pixels:
  // the sources without offsets by rows, the scattered ones by bands of columns and rows.
  std::vector<TWaterRun> rowRuns;
  std::vector<int32_t> rowStart(static_cast<std::size_t>(FHeight) + 1, 0);
  for (int y = 0; y < FHeight; ++y) {
    ThrowIfCancelled();
    rowStart[y] = static_cast<int32_t>(rowRuns.size());
    const int8_t* regions = FRegionIndex.data() + static_cast<std::size_t>(y) * FWidth;
    for (int x = 0; x < FWidth;) {
      const int8_t k = regions[x];
      int end = x + 1;
      while (end < FWidth && regions[end] == k)
        ++end;
      if (k >= 0) rowRuns.push_back({x, end, k});
      x = end;
    }
  }
  rowStart[FHeight] = static_cast<int32_t>(rowRuns.size());
  FFreeRuns.clear();
  FFreeRowRuns.assign(static_cast<std::size_t>(FHeight) + 1, 0);
  for (int y = 0; y < FHeight; ++y) {
    FFreeRowRuns[y] = static_cast<int32_t>(FFreeRuns.size());
    for (int32_t i = rowStart[y]; i < rowStart[y + 1]; ++i)
      if (FScatterFree[rowRuns[i].Source]) FFreeRuns.push_back(rowRuns[i]);
  }
  FFreeRowRuns[FHeight] = static_cast<int32_t>(FFreeRuns.size());
  // Each pixel of rows 1.. as the scattered sources see it: the one source that can write it,
  // Contested, or none. The rows are independent, so they are classed in bands.
  const int32_t strips = (FWidth + ScatterStrip - 1) / ScatterStrip;
  FScatterRuns.clear();
  FScatterStripRuns.assign(static_cast<std::size_t>(strips) * (FHeight + 1), 0);
  FContested.clear();
  FContestedStrip.assign(static_cast<std::size_t>(strips) * (FHeight + 1), 0);
  FScatterStripWalked.assign(static_cast<std::size_t>(strips) * (FHeight + 1), 0);
  bool scattered = false;
  for (int k = 0; k < 4; ++k)
    scattered = scattered || !FScatterFree[k];
  // The clear distance a run must have to be read without tests by the frames whose shifts
  // reach as far as the source's amplitude lets them (a frame's shifts are at most the
  // amplitude, grown by perspective to a + a / span at the region's bottom row), and the
  // pixels that have it: every frame writes those of the sources without offsets.
  int32_t enough[4];
  bool within = true;
  for (int k = 0; k < 4; ++k) {
    const int64_t a = std::abs(static_cast<int64_t>(FParams[k]->Amplitude));
    const int64_t span = std::max(FRegionBottom[k] - FRegionTop[k], 1);
    enough[k] = static_cast<int32_t>(std::min<int64_t>(a + a / span + 2, MostClear));
    FKeptClear[k] = a + a / span + 2 <= MostClear ? enough[k] : 0;
    if (FRegionTop[k] <= FRegionBottom[k]) within = within && FKeptClear[k] > 0;
  }
  std::vector<uint8_t> clear;
  if (scattered || within) clear = ClearPixels(enough);
  if (scattered) {
    // The largest column shift any frame can give each source, and whether each source's
    // shifts all stay below its clear distance.
    int32_t mostColumn[4];
    bool short_[4];
    for (int k = 0; k < 4; ++k) {
      int32_t mostRow;
      MostShifts(k, mostRow, mostColumn[k]);
      short_[k] = std::max(mostRow, mostColumn[k]) < enough[k];
      FMostReach[k] = std::max(mostRow, mostColumn[k]);
      FMostColumnReach[k] = mostColumn[k];
    }
    // Whether the contested pixel (d, x), of region own with the clear flag clearFlag, is
    // own's in every frame: own is one of the sources that can write it and reaches only
    // pixels of its region, and every other of them tests columns of the row written that
    // all lie in region own.
    auto settled = [&](int32_t d, int32_t x, int8_t own, uint8_t clearFlag) {
      if (own < 0 || clearFlag == 0 || !short_[own]) return false;
      bool candidate = false;
      for (int k = 0; k < 4; ++k) {
        if (FScatterFree[k]) continue;
        const int64_t y = static_cast<int64_t>(d) + FScatterRows[k][x];
        if (y >= FHeight || FRegionIndex[static_cast<std::size_t>(y) * FWidth + x] != k) continue;
        if (k == own)
          candidate = true;
        else if (mostColumn[k] >= enough[own])
          return false;
      }
      return candidate;
    };
    std::vector<int8_t> classes(static_cast<std::size_t>(FWidth) * FHeight, -1);
    Workers().ForRows(FHeight, 16, [&](int from, int to) {
      for (int d = std::max(from, 1); d < to; ++d) {
        ThrowIfCancelled();
        int8_t* row = classes.data() + static_cast<std::size_t>(d) * FWidth;
        for (int k = 0; k < 4; ++k) {
          if (FScatterFree[k]) continue;
          const int32_t* offsets = FScatterRows[k].data();
          for (int x = 0; x < FWidth; ++x) {
            const int64_t y = static_cast<int64_t>(d) + offsets[x];
            if (y >= FHeight || FRegionIndex[static_cast<std::size_t>(y) * FWidth + x] != k)
              continue;
            row[x] = row[x] == -1 ? static_cast<int8_t>(k) : static_cast<int8_t>(Contested);
          }
        }
        // A contested pixel deep enough in the region of one of its sources is that source's
        // in every frame: the source's reads stay in its region, and the other sources' tests
        // of the row written look no farther than their shifts, so they fail. Such a pixel
        // joins the source's runs.
        const int8_t* own = FRegionIndex.data() + static_cast<std::size_t>(d) * FWidth;
        const uint8_t* clearRow = clear.data() + static_cast<std::size_t>(d) * FWidth;
        for (int x = 0; x < FWidth; ++x)
          if (row[x] == Contested && settled(d, x, own[x], clearRow[x])) row[x] = own[x];
      }
    });
    // Per source, for the columns of one strip's row: how far the nearest pixel of the
    // source's region in that row lies (at most MostClear), worked out when first asked for.
    uint8_t apartRows[4][ScatterStrip];
    bool apartKnown[4];
    auto apartRow = [&](int k, int32_t d, int32_t stripStart, int32_t stripEnd) -> const uint8_t* {
      uint8_t* out = apartRows[k];
      if (apartKnown[k]) return out;
      apartKnown[k] = true;
      const int8_t* own = FRegionIndex.data() + static_cast<std::size_t>(d) * FWidth;
      const int32_t from = std::max(stripStart - MostClear, 0),
                    to = std::min(stripEnd + MostClear, FWidth);
      int32_t last = -(1 << 20); // the last column of region k seen from the left
      for (int32_t x = from; x < stripEnd; ++x) {
        if (own[x] == k) last = x;
        if (x >= stripStart)
          out[x - stripStart] = static_cast<uint8_t>(std::min(x - last, MostClear));
      }
      last = 1 << 20; // and from the right
      for (int32_t x = to - 1; x >= stripStart; --x) {
        if (own[x] == k) last = x;
        if (x < stripEnd)
          out[x - stripStart] =
              std::min(out[x - stripStart], static_cast<uint8_t>(std::min(last - x, MostClear)));
      }
      return out;
    };
    // The sources that can write the contested pixel (d, x), by falling source row.
    auto ContestedAt = [&](int32_t d, int32_t x, int32_t stripStart, int32_t stripEnd) {
      TContestedPixel c{x, 0, {0, 0, 0, 0}, {0, 0, 0, 0}};
      int64_t rows[4];
      for (int k = 0; k < 4; ++k) {
        if (FScatterFree[k]) continue;
        const int64_t y = static_cast<int64_t>(d) + FScatterRows[k][x];
        if (y >= FHeight || FRegionIndex[static_cast<std::size_t>(y) * FWidth + x] != k) continue;
        int i = c.Count++;
        for (; i > 0 && rows[i - 1] < y; --i) {
          rows[i] = rows[i - 1];
          c.Sources[i] = c.Sources[i - 1];
        }
        rows[i] = y;
        c.Sources[i] = static_cast<int8_t>(k);
      }
      for (int i = 0; i < c.Count; ++i)
        c.Apart[i] = apartRow(c.Sources[i], d, stripStart, stripEnd)[x - stripStart];
      FContested.push_back(c);
    };
    for (int32_t strip = 0; strip < strips; ++strip) {
      ThrowIfCancelled();
      const int32_t stripStart = strip * ScatterStrip,
                    stripEnd = std::min(stripStart + ScatterStrip, FWidth);
      int32_t* stripRuns =
          FScatterStripRuns.data() + static_cast<std::size_t>(strip) * (FHeight + 1);
      int32_t* stripContested =
          FContestedStrip.data() + static_cast<std::size_t>(strip) * (FHeight + 1);
      int32_t* stripWalked =
          FScatterStripWalked.data() + static_cast<std::size_t>(strip) * (FHeight + 1);
      for (int d = 0; d < FHeight; ++d) {
        stripRuns[d] = static_cast<int32_t>(FScatterRuns.size());
        stripContested[d] = static_cast<int32_t>(FContested.size());
        const int8_t* row = classes.data() + static_cast<std::size_t>(d) * FWidth;
        const int8_t* own = FRegionIndex.data() + static_cast<std::size_t>(d) * FWidth;
        const uint8_t* clearRow = clear.data() + static_cast<std::size_t>(d) * FWidth;
        for (bool& known : apartKnown)
          known = false;
        // A run of one source is also cut where its pixels' clear distances, or their
        // distances from the source's region in the row, cross what the source's frames
        // need: the inner part of a run is read without tests, and the part far from the
        // region is left alone.
        auto clearAt = [&](int x) {
          return row[x] >= 0 && own[x] == row[x] ? int32_t{clearRow[x]} : 0;
        };
        auto apartAt = [&](int k, int x) {
          return int32_t{apartRow(k, d, stripStart, stripEnd)[x - stripStart]};
        };
        for (int x = stripStart; x < stripEnd;) {
          const int8_t k = row[x];
          const bool wide = k >= 0 && clearAt(x) >= enough[k];
          const bool far = k >= 0 && !wide && apartAt(k, x) >= enough[k];
          int32_t least = k >= 0 ? clearAt(x) : 0, apart = far ? apartAt(k, x) : 0;
          int end = x + 1;
          for (; end < stripEnd && row[end] == k; ++end) {
            if (k < 0) continue;
            if ((clearAt(end) >= enough[k]) != wide ||
                (!wide && (apartAt(k, end) >= enough[k]) != far))
              break;
            least = std::min(least, clearAt(end));
            if (far) apart = std::min(apart, apartAt(k, end));
          }
          if (k >= 0)
            FScatterRuns.push_back(
                {x, end, k, static_cast<uint8_t>(least), static_cast<uint8_t>(apart)});
          for (int32_t c = x; k == Contested && c < end; ++c)
            ContestedAt(d, c, stripStart, stripEnd);
          x = end;
        }
        // The runs that lie farther from their source's region than any frame's column shifts
        // reach are never written: they come last, and frames stop before them.
        auto never = [&](const TWaterRun& r) { return r.Apart > mostColumn[r.Source]; };
        std::sort(FScatterRuns.begin() + stripRuns[d], FScatterRuns.end(),
                  [&](const TWaterRun& a, const TWaterRun& b) {
                    return never(a) != never(b)   ? never(b)
                           : a.Source != b.Source ? a.Source < b.Source
                           : a.Apart != b.Apart   ? a.Apart > b.Apart
                           : a.Clear != b.Clear   ? a.Clear > b.Clear
                                                  : a.Start < b.Start;
                  });
        stripWalked[d] = static_cast<int32_t>(
            std::find_if(FScatterRuns.begin() + stripRuns[d], FScatterRuns.end(), never) -
            FScatterRuns.begin());
      }
      stripRuns[FHeight] = static_cast<int32_t>(FScatterRuns.size());
      stripContested[FHeight] = static_cast<int32_t>(FContested.size());
    }
  }
  // Row 0 takes the writes from every row y <= offset of the column (they clamp to it).
  for (int k = 0; k < 4; ++k) {
    FTopColumns[k].clear();
    if (FScatterFree[k] || FHeight == 0) continue;
    for (int x = 0; x < FWidth; ++x) {
      if (x % 256 == 0) ThrowIfCancelled(); // a column may look down many rows
      const int64_t last = std::min<int64_t>(FScatterRows[k][x], FHeight - 1);
      for (int64_t y = std::max(FRegionTop[k], 0); y <= last; ++y)
        if (FRegionIndex[static_cast<std::size_t>(y) * FWidth + x] == k) {
          FTopColumns[k].push_back(x);
          break;
        }
    }
  }
  FTopRow.assign(static_cast<std::size_t>(FWidth), -1);
  FTopPixel.assign(static_cast<std::size_t>(FWidth), 0);
  // A pixel is only written where a run of either kind, or row 0's clamped writes, reach it.
  FWaterSpans.assign(static_cast<std::size_t>(FHeight), TColumnSpan{});
  for (int y = 0; y < FHeight; ++y)
    for (int32_t run = FFreeRowRuns[y]; run < FFreeRowRuns[y + 1]; ++run)
      FWaterSpans[y].Add({FFreeRuns[run].Start, FFreeRuns[run].End});
  for (int32_t strip = 0; strip < strips; ++strip) {
    const int32_t* stripRuns =
        FScatterStripRuns.data() + static_cast<std::size_t>(strip) * (FHeight + 1);
    const int32_t* stripContested =
        FContestedStrip.data() + static_cast<std::size_t>(strip) * (FHeight + 1);
    for (int d = 0; d < FHeight && scattered; ++d) {
      for (int32_t run = stripRuns[d]; run < stripRuns[d + 1]; ++run)
        FWaterSpans[d].Add({FScatterRuns[run].Start, FScatterRuns[run].End});
      for (int32_t i = stripContested[d]; i < stripContested[d + 1]; ++i)
        FWaterSpans[d].Add({FContested[i].X, FContested[i].X + 1});
    }
  }
  for (int k = 0; k < 4 && FHeight > 0; ++k)
    for (int32_t x : FTopColumns[k])
      FWaterSpans[0].Add({x, x + 1});
  if (within) FindKeptRuns(clear);
  clear = {};

  // Both pictures are FHeight contiguous rows of FWidth words: row y starts at y * FWidth.
  FWaterFrame->SetSize(FWidth, FHeight);
  FWaterBits = FHeight > 0 ? FWaterFrame->ScanLine(0) : nullptr;
  NextFrame();
  FWaterFrame->Draw(0, 0, *FScene);
}

void TWaveGenerator::MostShifts(int k, int32_t& rows, int32_t& columns) const {
  // RowShifts' amplitudes row by row, in the same order: a shift is a rounded cosine times
  // one of them, so it is at most the amplitude's magnitude rounded up, and held to the
  // picture's extent.
  const TWaveParam& p = *FParams[k];
  rows = columns = 0;
  if (p.Period == 0) return;
  double a = p.Amplitude, da = 0;
  const int32_t span = FRegionBottom[k] - FRegionTop[k];
  if (p.Perspective) {
    a = 0;
    da = span != 0 ? static_cast<double>(p.Amplitude) / span : p.Amplitude;
  }
  double most = 0;
  const int32_t top = std::max(FRegionTop[k], 0), bottom = std::min(FRegionBottom[k], FHeight - 1);
  for (int32_t y = top; y <= bottom; ++y) {
    if (p.Perspective) a = a + da;
    most = std::max(most, std::abs(a));
  }
  const int64_t bound = static_cast<int64_t>(std::min(std::ceil(most), 1e9));
  if (p.ShiftVertical) rows = static_cast<int32_t>(std::min<int64_t>(bound, FHeight));
  if (p.ShiftHorizontal) columns = static_cast<int32_t>(std::min<int64_t>(bound, FWidth));
}

std::vector<uint8_t> TWaveGenerator::ClearPixels(const int32_t (&enough)[4]) const {
  const int32_t w = FWidth, h = FHeight;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // wide: the pixel's row holds its region enough[k] - 1 columns to either side. Then, down
  // and up each column, how many pixels in a row of the same region are wide, held to 255:
  // a pixel is clear where enough[k] of them reach it from above and from below.
  std::vector<uint8_t> wide(n), clear(n);
  Workers().ForRows(h, 16, [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      ThrowIfCancelled();
      const int8_t* region = FRegionIndex.data() + static_cast<std::size_t>(y) * w;
      uint8_t* out = wide.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w;) {
        int end = x + 1;
        while (end < w && region[end] == region[x])
          ++end;
        const int32_t need = region[x] >= 0 ? enough[region[x]] : w;
        // Columns x..end-1 are one region: those at least need from either end are wide.
        for (int i = x; i < end; ++i)
          out[i] = i - x + 1 >= need && end - i >= need;
        x = end;
      }
    }
  });
  Workers().ForRows(w, 64, [&](int from, int to) { // bands of columns
    for (int y = 0; y < h; ++y) {
      if (y % 64 == 0) ThrowIfCancelled();
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (int x = from; x < to; ++x) {
        const bool joins = y > 0 && FRegionIndex[row - w + x] == FRegionIndex[row + x];
        clear[row + x] =
            wide[row + x] ? static_cast<uint8_t>(std::min(joins ? clear[row - w + x] + 1 : 1, 255))
                          : 0;
      }
    }
    for (int y = h - 1; y >= 0; --y) {
      if (y % 64 == 0) ThrowIfCancelled();
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (int x = from; x < to; ++x) {
        const bool joins = y < h - 1 && FRegionIndex[row + w + x] == FRegionIndex[row + x];
        const int32_t below = wide[row + x] ? std::min(joins ? wide[row + w + x] + 1 : 1, 255) : 0;
        const int8_t k = FRegionIndex[row + x];
        const bool isClear = k >= 0 && below >= enough[k] && clear[row + x] >= enough[k];
        wide[row + x] = static_cast<uint8_t>(below); // wide now counts from below
        clear[row + x] = static_cast<uint8_t>(isClear ? enough[k] : 0);
      }
    }
  });
  return clear;
}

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
void CopyWhere(const int8_t* region, const uint32_t* source, uint32_t* dest, int32_t count,
               int8_t k) {
  int32_t i = 0;
#if defined(__SSE2__)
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
#endif
  for (; i < count; ++i)
    if (region[i] == k) dest[i] = source[i];
}

// What the scattered loops read and write: the region table, the scene and WaterFrame, all
// rows of Width at y * Width; and per scattered source its offsets and shifts held near the
// picture (TWaveGenerator's FNear tables).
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
void ScatterRunPlain(const TScatterPicture& p, const TScatterSource& s, int32_t d, int32_t from,
                     int32_t to) {
  const int32_t w = p.Width, h = p.Height;
  const std::size_t dRow = static_cast<std::size_t>(d) * w;
  const int8_t* regionD = p.Region + dRow;
  uint32_t* waterD = p.Water + dRow;
  for (int32_t x = from; x < to; ++x) {
    const int32_t y = d + s.Offsets[x];
    const int32_t row = std::clamp(d + s.RowShift[y], 0, h - 1);
    const int32_t c = std::clamp(x + s.ColumnShift[y], 0, w - 1);
    const std::size_t at = static_cast<std::size_t>(row) * w + static_cast<std::size_t>(c);
    const bool passes = (regionD[c] == s.K) & (p.Region[at] == s.K);
    const uint32_t read = p.Scene[at], old = waterD[x];
    waterD[x] = passes ? read : old;
  }
}

// ScatterRunPlain where no read clamps: the run and its row lie farther from the picture's
// edges than the frame's shifts reach, so each pixel reads the scene at its own place moved
// by delta, and its column moved by the column shift.
void ScatterRunInside(const TScatterPicture& p, const TScatterSource& s, const int32_t* delta,
                      int32_t d, int32_t from, int32_t to) {
  const std::size_t dRow = static_cast<std::size_t>(d) * p.Width;
  const int8_t* regionD = p.Region + dRow;
  const uint32_t* sceneD = p.Scene + dRow;
  uint32_t* waterD = p.Water + dRow;
  const int32_t* deltaD = delta + d;
  const int32_t* columnShiftD = s.ColumnShift + d;
  for (int32_t x = from; x < to; ++x) {
    const int32_t o = s.Offsets[x];
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) + deltaD[o];
    const bool passes = (regionD[x + columnShiftD[o]] == s.K) & (regionD[at] == s.K);
    const uint32_t read = sceneD[at], old = waterD[x];
    waterD[x] = passes ? read : old;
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

// A pixel of row d that several scattered sources can write, from the sources' source rows
// that lie in their regions, lowest first: the first write that passes the region tests
// stands. Each of those rows is inside the picture, so its offset was not held.
// A source whose region lies farther in the row written than its column shifts reach
// (columnReach) is passed over.
template <class TPixel>
void ContestedPixel(const TScatterPicture& p, const TScatterSource* of, const int32_t* columnReach,
                    const TPixel& pixel, int32_t d) {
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
      p.Water[dRow + x] = p.Scene[at];
      return;
    }
  }
}

} // namespace

void TWaveGenerator::RowShifts() {
  double a[4], f[4], da[4] = {0, 0, 0, 0}, df[4] = {0, 0, 0, 0};
  bool still[4];
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& p = *FParams[k];
    // A record without a period is a source without effect: no frequency, no displacement.
    still[k] = p.Period == 0;
    a[k] = p.Amplitude;
    f[k] = still[k] ? 0.0 : p.Frequency / (360.0 / p.Period);
  }
  for (int k = 0; k < 4; ++k) {
    if (!FParams[k]->Perspective) continue;
    a[k] = 0;
    const int32_t span = FRegionBottom[k] - FRegionTop[k];
    if (span != 0) {
      da[k] = static_cast<double>(FParams[k]->Amplitude) / span;
      df[k] = f[k] / span;
    } else {
      da[k] = FParams[k]->Amplitude;
      df[k] = f[k];
    }
  }
  // Top to bottom: the perspective values grow row by row. Each row keeps the row and
  // column offsets that the source's shift flags let through.
  const int h = FHeight;
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& p = *FParams[k];
    int64_t* rowShift = FRowShift[k].data();
    int64_t* columnShift = FColumnShift[k].data();
    int32_t* nearRowShift = FNearRowShift[k].data();
    int32_t* nearColumnShift = FNearColumnShift[k].data();
    int32_t* nearDelta = FNearDelta[k].data();
    int32_t reach = 0, columnReach = 0;
    const int32_t top = std::max(FRegionTop[k], 0), bottom = std::min(FRegionBottom[k], h - 1);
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
      const double theta = (h - y) * f[k] * 360 / h + FPhase[k];
      const int64_t r = Round(theta);
      // The displacements may exceed 32 bits (an amplitude near 2^31 grown by perspective).
      const int64_t V = Round(CosDegWhole(r % p.Period) * a[k]);
      const int64_t U = Round(CosDegWhole(r % 360) * a[k]);
      rowShift[y] = p.ShiftVertical ? V : 0;
      columnShift[y] = p.ShiftHorizontal ? U : 0;
      // A row d + shift beyond -h or 2h - 1 clamps like one at -h or 2h - 1; so for columns.
      nearRowShift[y] = static_cast<int32_t>(std::clamp<int64_t>(rowShift[y], -h, h));
      nearColumnShift[y] =
          static_cast<int32_t>(std::clamp<int64_t>(columnShift[y], -FWidth, FWidth));
      reach = std::max({reach, std::abs(nearRowShift[y]), std::abs(nearColumnShift[y])});
      columnReach = std::max(columnReach, std::abs(nearColumnShift[y]));
      // Only read where the frame's reach stays under 256 (the clear distances are below it).
      nearDelta[y] = reach < 256 ? nearRowShift[y] * FWidth + nearColumnShift[y] : 0;
    }
    FReach[k] = reach;
    FColumnReach[k] = columnReach;
    // The runs were classed on these bounds (MostShifts): a frame beyond them would be wrong.
    if (!FScatterFree[k] && (reach > FMostReach[k] || columnReach > FMostColumnReach[k]))
      throw std::logic_error(
          "the water's shifts reach farther than the waves' amplitude lets them");
  }
}

// A pixel of column x is only ever written from column x. A destination row d gets the writes
// of the sources without offsets from row d itself and those of the scattered sources from
// rows below d only, so the first kind is written first; of the scattered writes into one
// pixel the one from the lowest row comes last in the plain order and stands. Every band thus
// writes its own rows only. Shifts and offsets come from the file and may be near 2^31, and
// every clamp must see the true sum: the free sources' runs and row 0 sum in 64 bits; the
// scattered loops read the shifts held to the picture's extent, which clamp alike in 32 bits.
void TWaveGenerator::WaterRows(int32_t from, int32_t to) {
  const int w = FWidth, h = FHeight;
  const int8_t* const regionIndex = FRegionIndex.data(); // the same row offset reaches a row
  uint32_t* const water = FWaterBits;                    // of the scene, of WaterFrame and
  const uint32_t* const scene = FSceneBits;              // of RegionIndex

  for (int y = from; y < to; ++y) {
    for (int32_t run = FFreeRowRuns[y]; run < FFreeRowRuns[y + 1]; ++run) {
      const TWaterRun& r = FFreeRuns[run];
      const int16_t k = r.Source;
      const int64_t rowShift = FRowShift[k][y], columnShift = FColumnShift[k][y];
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
        CopyWhere(regionS + inner0 + columnShift, sceneS + inner0 + columnShift, waterD + inner0,
                  inner1 - inner0, static_cast<int8_t>(k));
      edge(inner1, r.End);
    }
  }

  const TScatterPicture picture{regionIndex, scene, water, w, h};
  TScatterSource sources[4];
  int scatteredSources = 0;
  for (int k = 0; k < 4; ++k)
    if (!FScatterFree[k])
      sources[scatteredSources++] = {static_cast<int8_t>(k), FNearScatterRows[k].data(),
                                     FNearRowShift[k].data(), FNearColumnShift[k].data()};
  TScatterSource of[4];
  for (int i = 0; i < scatteredSources; ++i)
    of[sources[i].K] = sources[i];
  const int32_t strips = (w + ScatterStrip - 1) / ScatterStrip;
  // The rows that the next rows' clear runs will read come in ahead of them, where the
  // frame's shifts are short enough for that to be a few rows; and so do the rows of the
  // water frame written a few rows on.
  int32_t reach = 0;
  for (int i = 0; i < scatteredSources; ++i)
    reach = std::max(reach, FReach[sources[i].K]);
  const int32_t ahead = reach < 256 ? reach + 8 : h;
  constexpr int32_t writtenAhead = 4;
  for (int32_t strip = 0; scatteredSources > 0 && strip < strips; ++strip) {
    const std::size_t stripAt = static_cast<std::size_t>(strip) * (h + 1);
    const int32_t* stripRuns = FScatterStripRuns.data() + stripAt;
    const int32_t* stripContested = FContestedStrip.data() + stripAt;
    const int32_t* stripWalked = FScatterStripWalked.data() + stripAt;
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
      for (int32_t run = stripRuns[d]; run < stripWalked[d]; ++run) {
        const TWaterRun& r = FScatterRuns[run];
        const int k = r.Source;
        if (r.Apart > FColumnReach[k]) continue; // the row written holds no pixel of k in reach
        // A run that lies farther from any other region and from the picture's edges than
        // this frame's shifts reach passes both region tests everywhere and never clamps.
        if (r.Clear > FReach[k])
          ScatterRunClear(picture, of[k], FNearDelta[k].data(), d, r.Start, r.End);
        else if (FReach[k] < 256 && d >= FReach[k] && d + FReach[k] < h &&
                 r.Start >= FColumnReach[k] && r.End + FColumnReach[k] <= w)
          ScatterRunInside(picture, of[k], FNearDelta[k].data(), d, r.Start, r.End);
        else
          ScatterRunPlain(picture, of[k], d, r.Start, r.End);
      }
      for (int32_t i = stripContested[d]; i < stripContested[d + 1]; ++i)
        ContestedPixel(picture, of, FColumnReach, FContested[i], d);
    }
  }
  if (from == 0 && h > 0) TopRow();
}

void TWaveGenerator::TopRow() {
  const int w = FWidth, h = FHeight;
  for (int k = 0; k < 4; ++k)
    for (int32_t x : FTopColumns[k])
      FTopRow[x] = -1;
  for (int k = 0; k < 4; ++k) {
    const int64_t top = std::max(FRegionTop[k], 0);
    for (int32_t x : FTopColumns[k]) {
      const int64_t j = FScatterRows[k][x];
      // The rows y <= j write into row 0; from the lowest up, the first that writes stands.
      for (int64_t y = std::min<int64_t>(j, h - 1); y >= top && y > FTopRow[x]; --y) {
        if (FRegionIndex[static_cast<std::size_t>(y) * w + x] != k) continue;
        const int64_t s = std::clamp<int64_t>(y - j + FRowShift[k][y], 0, h - 1);
        const int64_t c = std::clamp<int64_t>(x + FColumnShift[k][y], 0, w - 1);
        const std::size_t at = static_cast<std::size_t>(s) * w + static_cast<std::size_t>(c);
        if (FRegionIndex[static_cast<std::size_t>(c)] == k && FRegionIndex[at] == k) {
          FTopRow[x] = static_cast<int32_t>(y);
          FTopPixel[x] = FSceneBits[at];
          break;
        }
      }
    }
  }
  for (int k = 0; k < 4; ++k)
    for (int32_t x : FTopColumns[k])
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
  Workers().ForRows(FHeight, 16, FWaterCost, [this](int from, int to) { WaterRows(from, to); });
  FinishWaterFrame();
}

void TWaveGenerator::StartWaterFrame() {
  if (FProject && FProject->Revision() != FPreparedRevision) PrepareAgain();
  if (FIntoPicture) MakeWaterFrameAgain();
  RowShifts();
}

bool TWaveGenerator::StartWaterFrame(const TPixelRows& picture) {
  if (FProject && FProject->Revision() != FPreparedRevision) PrepareAgain();
  RowShifts();
  const bool fits = FKeptCount <= FSpanPixels / FKeptShare && picture.Bits && FHeight > 0 &&
                    picture.Width == FWidth && picture.Height == FHeight && picture.Pitch == FWidth;
  bool within = true;
  for (int k = 0; k < 4; ++k)
    if (FRegionTop[k] <= FRegionBottom[k]) within = within && FReach[k] < FKeptClear[k];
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

// Every frame writes the pixels of a run of a source without offsets that lie farther than
// its shifts from any other region and from the picture's edges (both region tests pass and
// nothing clamps), and those of a scattered source's runs in rows 1.. whose clear distance is
// beyond the shifts (ScatterRunClear). Every other pixel of WaterSpans is kept: dry ones,
// contested ones, row 0's and those near an edge, which a frame may leave unwritten.
void TWaveGenerator::FindKeptRuns(const std::vector<uint8_t>& clear) {
  const int32_t w = FWidth, h = FHeight;
  std::vector<uint8_t> written(static_cast<std::size_t>(w), 0);
  const int32_t strips = (w + ScatterStrip - 1) / ScatterStrip;
  std::size_t kept = 0;
  FKeptRowRuns.assign(static_cast<std::size_t>(h) + 1, 0);
  for (int32_t y = 0; y < h; ++y) {
    ThrowIfCancelled();
    FKeptRowRuns[y] = static_cast<int32_t>(FKeptRuns.size());
    const TColumnSpan span = FWaterSpans[y];
    if (span.Empty()) continue;
    const uint8_t* clearRow = clear.data() + static_cast<std::size_t>(y) * w;
    for (int32_t run = FFreeRowRuns[y]; run < FFreeRowRuns[y + 1]; ++run) {
      const TWaterRun& r = FFreeRuns[run];
      for (int32_t x = r.Start; x < r.End; ++x)
        if (clearRow[x] != 0 && clearRow[x] >= FKeptClear[r.Source]) written[x] = 1;
    }
    for (int32_t strip = 0; y >= 1 && !FScatterRuns.empty() && strip < strips; ++strip) {
      const int32_t* stripRuns =
          FScatterStripRuns.data() + static_cast<std::size_t>(strip) * (h + 1);
      for (int32_t run = stripRuns[y]; run < stripRuns[y + 1]; ++run) {
        const TWaterRun& r = FScatterRuns[run];
        if (r.Source >= 0 && r.Clear >= FKeptClear[r.Source])
          std::fill(written.begin() + r.Start, written.begin() + r.End, uint8_t{1});
      }
    }
    for (int32_t x = span.Start; x < span.End;) {
      int32_t end = x + 1;
      while (end < span.End && written[end] == written[x])
        ++end;
      if (!written[x]) {
        FKeptRuns.push_back({x, end, kept});
        kept += static_cast<std::size_t>(end - x);
      }
      x = end;
    }
    std::fill(written.begin() + span.Start, written.begin() + span.End, uint8_t{0});
  }
  FKeptRowRuns[h] = static_cast<int32_t>(FKeptRuns.size());
  FKeptCount = kept;
  FSpanPixels = 0;
  for (const TColumnSpan& span : FWaterSpans)
    FSpanPixels += static_cast<std::size_t>(std::max(span.End - span.Start, 0));
}

void TWaveGenerator::PutKept(uint32_t* bits, int32_t from, int32_t to) const {
  for (int32_t y = from; y < to; ++y) {
    uint32_t* row = bits + static_cast<std::size_t>(y) * FWidth;
    for (int32_t run = FKeptRowRuns[y]; run < FKeptRowRuns[y + 1]; ++run) {
      const TKeptRun& r = FKeptRuns[run];
      std::memcpy(row + r.Start, FKeptPixels.data() + r.At,
                  static_cast<std::size_t>(r.End - r.Start) * 4);
    }
  }
}

void TWaveGenerator::TakeKept(const uint32_t* bits, int32_t from, int32_t to) {
  for (int32_t y = from; y < to; ++y) {
    const uint32_t* row = bits + static_cast<std::size_t>(y) * FWidth;
    for (int32_t run = FKeptRowRuns[y]; run < FKeptRowRuns[y + 1]; ++run) {
      const TKeptRun& r = FKeptRuns[run];
      std::memcpy(FKeptPixels.data() + r.At, row + r.Start,
                  static_cast<std::size_t>(r.End - r.Start) * 4);
    }
  }
}

void TWaveGenerator::KeepWhatFramesLeave() {
  FKeptPixels.resize(FKeptCount);
  TakeKept(FWaterFrame->ScanLine(0), 0, FHeight);
  *FWaterFrame = TBitmap();
  FIntoPicture = true;
}

void TWaveGenerator::MakeWaterFrameAgain() {
  FWaterFrame->SetSize(FWidth, FHeight);
  FWaterFrame->Draw(0, 0, *FScene);
  FWaterBits = FWaterFrame->ScanLine(0);
  PutKept(FWaterBits, 0, FHeight);
  FIntoPicture = false;
  FKeptPixels = {};
}

void TWaveGenerator::PrepareAgain() {
  const bool weather = FWeatherOn;
  SetWeather(false);
  Prepare();
  SetWeather(weather);
}

void TWaveGenerator::FinishWaterFrame() {
  for (int k = 0; k < 4; ++k) {
    const int64_t step = Round(FParams[k]->PhaseStep * (FSpeedPercent / 100.0));
    // Phases wrap around on 32-bit overflow.
    const uint32_t phase = static_cast<uint32_t>(FPhase[k]);
    const uint32_t delta = static_cast<uint32_t>(step);
    FPhase[k] =
        static_cast<int32_t>(FParams[k]->PhaseIncreasing != 0 ? phase + delta : phase - delta);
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
    FSnow->Width = FWidth;
    FSnow->Height = FHeight;
    FSnow->SetCount(weather.Count);
    FSnow->Reset();
  } else if (weather.Kind == 2) {
    FRain = std::make_unique<TRain>();
    FRain->Width = FWidth;
    FRain->Height = FHeight;
    FRain->SetCount(weather.Count);
    FRain->Reset();
  }
}

void TWaveGenerator::MakeWeatherFrame() const {
  if (!FWeatherFrame) FWeatherFrame = std::make_unique<TBitmap>(FWidth, FHeight);
}

const TBitmap& TWaveGenerator::CurrentFrame() const {
  if (!FWeatherOn) return *FWaterFrame;
  MakeWeatherFrame();
  return *FWeatherFrame;
}

} // namespace od
