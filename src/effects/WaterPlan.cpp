#include "WaterPlan.h"

#include "MaskCode.h"
#include "Random.h"
#include "System.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace od {

bool TWaterPlan::KeepsPixels() const {
  bool keeps = true;
  for (int k = 0; k < 4; ++k)
    if (!Regions.Empty(k)) keeps = keeps && Needs.KeptClear[k] > 0;
  return keeps;
}

TRegionMap ReadRegions(const TBitmap& mask, int32_t width, int32_t height) {
  TRegionMap regions;
  regions.Width = width;
  regions.Height = height;
  regions.Index.assign(static_cast<std::size_t>(width) * height + 3, -1);
  for (int y = 0; y < height; ++y) {
    ThrowIfCancelled(); // cancelled work stops within a row, here and in the pieces below
    const uint32_t* row = y < mask.Height() ? mask.ScanLine(y) : nullptr;
    const int maskWidth = row ? std::min(width, mask.Width()) : 0;
    int8_t* out = regions.Index.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < maskWidth; ++x) {
      const int32_t level = MaskLevel(row[x]);
      if (level > 0) {
        if (y <= regions.Top[level - 1]) regions.Top[level - 1] = y;
        if (y >= regions.Bottom[level - 1]) regions.Bottom[level - 1] = y;
      }
      out[x] = static_cast<int8_t>(level - 1);
    }
  }
  return regions;
}

TScatterOffsets DrawScatterOffsets(const std::array<TWaveParam, 4>& waves, int32_t width) {
  TScatterOffsets offsets;
  for (int k = 0; k < 4; ++k) {
    offsets[k].resize(static_cast<std::size_t>(std::max(width, 0)));
    // A negative range gives offset 0, drawn like Random(0) so the sequence stays in step.
    const int32_t range = std::max(waves[k].Scatter, 0);
    for (int32_t& offset : offsets[k])
      offset = Random(range);
  }
  return offsets;
}

TClearNeeds ClearNeeds(const std::array<TWaveParam, 4>& waves, const TRegionMap& regions) {
  // A frame's shifts are at most the amplitude, grown by perspective to a + a / span at the
  // region's bottom row; two more keep the runs' reads off the region's border.
  TClearNeeds needs;
  for (int k = 0; k < 4; ++k) {
    const int64_t a = std::abs(static_cast<int64_t>(waves[k].Amplitude));
    const int64_t span = std::max(regions.Bottom[k] - regions.Top[k], 1);
    needs.Enough[k] = static_cast<int32_t>(std::min<int64_t>(a + a / span + 2, MostClear));
    needs.KeptClear[k] = a + a / span + 2 <= MostClear ? needs.Enough[k] : 0;
  }
  return needs;
}

TShiftBound MostShifts(const TWaveParam& wave, int32_t top, int32_t bottom, int32_t width,
                       int32_t height) {
  // The frames' amplitudes row by row, in the same order as theirs.
  TShiftBound bound;
  if (wave.Period == 0) return bound;
  double a = wave.Amplitude, da = 0;
  const int32_t span = bottom - top;
  if (wave.Perspective) {
    a = 0;
    da = span != 0 ? static_cast<double>(wave.Amplitude) / span : wave.Amplitude;
  }
  double most = 0;
  for (int32_t y = std::max(top, 0), last = std::min(bottom, height - 1); y <= last; ++y) {
    if (wave.Perspective) a = a + da;
    most = std::max(most, std::abs(a));
  }
  const int64_t shift = static_cast<int64_t>(std::min(std::ceil(most), 1e9));
  if (wave.ShiftVertical) bound.Rows = static_cast<int32_t>(std::min<int64_t>(shift, height));
  if (wave.ShiftHorizontal) bound.Columns = static_cast<int32_t>(std::min<int64_t>(shift, width));
  return bound;
}

std::vector<uint8_t> ClearPixels(const TRegionMap& regions, const int32_t (&enough)[4]) {
  const int32_t w = regions.Width, h = regions.Height;
  const int8_t* const index = regions.Index.data();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // wide: the pixel's row holds its region enough[k] - 1 columns to either side. Then, down
  // and up each column, how many pixels in a row of the same region are wide, held to 255:
  // a pixel is clear where enough[k] of them reach it from above and from below.
  std::vector<uint8_t> wide(n), clear(n);
  Workers().ForRows(h, 16, [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      ThrowIfCancelled();
      const int8_t* region = index + static_cast<std::size_t>(y) * w;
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
        const bool joins = y > 0 && index[row - w + x] == index[row + x];
        clear[row + x] =
            wide[row + x] ? static_cast<uint8_t>(std::min(joins ? clear[row - w + x] + 1 : 1, 255))
                          : 0;
      }
    }
    for (int y = h - 1; y >= 0; --y) {
      if (y % 64 == 0) ThrowIfCancelled();
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (int x = from; x < to; ++x) {
        const bool joins = y < h - 1 && index[row + w + x] == index[row + x];
        const int32_t below = wide[row + x] ? std::min(joins ? wide[row + w + x] + 1 : 1, 255) : 0;
        const int8_t k = index[row + x];
        const bool isClear = k >= 0 && below >= enough[k] && clear[row + x] >= enough[k];
        wide[row + x] = static_cast<uint8_t>(below); // wide now counts from below
        clear[row + x] = static_cast<uint8_t>(isClear ? enough[k] : 0);
      }
    }
  });
  return clear;
}

TRowRuns RowRunsOf(const TRegionMap& regions, const bool (&free)[4]) {
  const int32_t w = regions.Width, h = regions.Height;
  TRowRuns runs;
  runs.RowStart.assign(static_cast<std::size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) {
    ThrowIfCancelled();
    runs.RowStart[y] = static_cast<int32_t>(runs.Runs.size());
    const int8_t* region = regions.Index.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w;) {
      const int8_t k = region[x];
      int end = x + 1;
      while (end < w && region[end] == k)
        ++end;
      if (k >= 0 && free[k]) runs.Runs.push_back({x, end, k});
      x = end;
    }
  }
  runs.RowStart[h] = static_cast<int32_t>(runs.Runs.size());
  return runs;
}

namespace {

// The row whose wave values source k's write into pixel (d, x) uses, when it lies in the
// picture and in k's region; else -1.
int64_t SourceRow(const TRegionMap& regions, const TScatterOffsets& offsets, int k, int32_t d,
                  int32_t x) {
  const int64_t y = static_cast<int64_t>(d) + offsets[k][x];
  if (y >= regions.Height || regions.Index[static_cast<std::size_t>(y) * regions.Width + x] != k)
    return -1;
  return y;
}

// Whether every frame writes the run without tests: it lies farther from other regions and
// the picture's edges than any frame's shifts reach.
bool AlwaysClear(const TWaterRun& r, const TShiftBound (&most)[4]) {
  return r.Clear > std::max(most[r.Source].Rows, most[r.Source].Columns);
}

// Of the pixels between tests, runs of the scene this long or longer are left out of the
// stretches: writing them costs more than a stretch's end and start.
constexpr int32_t SceneGap = 24;

// The stretches of columns stripStart..stripEnd-1 of one row from the classes of its columns
// (classOf[x - stripStart]: a source, SceneClass or -1), each with a clear pixel at both ends.
void AddStretches(const int8_t* classOf, int32_t stripStart, int32_t stripEnd,
                  TScatterStrips& out) {
  auto at = [&](int32_t x) { return classOf[x - stripStart]; };
  for (int32_t x = stripStart; x < stripEnd;) {
    if (at(x) < 0 || at(x) == SceneClass) {
      ++x;
      continue;
    }
    // From a clear pixel on, while the pixels are clear or short gaps of the scene lead to
    // another clear one.
    int32_t end = x + 1;
    for (;;) {
      while (end < stripEnd && at(end) >= 0 && at(end) != SceneClass)
        ++end;
      int32_t gap = end;
      while (gap < stripEnd && at(gap) == SceneClass && gap - end < SceneGap)
        ++gap;
      if (gap == end || gap == stripEnd || at(gap) < 0 || at(gap) == SceneClass) break;
      end = gap;
    }
    bool one = true;
    for (int32_t c = x; c < end; ++c)
      one = one && at(c) == at(x);
    TClearStretch stretch{x, end, one ? at(x) : int8_t{-1}, 0};
    if (!one) {
      stretch.At = static_cast<int32_t>(out.Classes.size());
      out.Classes.insert(out.Classes.end(), classOf + (x - stripStart),
                         classOf + (end - stripStart));
    }
    out.Stretches.push_back(stretch);
    x = end;
  }
}

} // namespace

std::vector<int8_t> ScatterClasses(const TRegionMap& regions, const TScatterOffsets& offsets,
                                   const bool (&free)[4], const std::vector<uint8_t>& clear,
                                   const int32_t (&enough)[4], const TShiftBound (&most)[4]) {
  const int32_t w = regions.Width, h = regions.Height;
  // Whether each source's shifts all stay below its clear distance.
  bool shortShifts[4];
  for (int k = 0; k < 4; ++k)
    shortShifts[k] = std::max(most[k].Rows, most[k].Columns) < enough[k];
  // Whether the contested pixel (d, x), of region own with the clear flag clearFlag, is
  // own's in every frame: own is one of the sources that can write it and reaches only
  // pixels of its region, and every other of them tests columns of the row written that
  // all lie in region own.
  auto settled = [&](int32_t d, int32_t x, int8_t own, uint8_t clearFlag) {
    if (own < 0 || clearFlag == 0 || !shortShifts[own]) return false;
    bool candidate = false;
    for (int k = 0; k < 4; ++k) {
      if (free[k] || SourceRow(regions, offsets, k, d, x) < 0) continue;
      if (k == own)
        candidate = true;
      else if (most[k].Columns >= enough[own])
        return false;
    }
    return candidate;
  };
  std::vector<int8_t> classes(static_cast<std::size_t>(w) * h, -1);
  // The rows are independent, so they are classed in bands.
  Workers().ForRows(h, 16, [&](int from, int to) {
    for (int d = std::max(from, 1); d < to; ++d) {
      ThrowIfCancelled();
      int8_t* row = classes.data() + static_cast<std::size_t>(d) * w;
      for (int k = 0; k < 4; ++k) {
        if (free[k]) continue;
        for (int x = 0; x < w; ++x) {
          if (SourceRow(regions, offsets, k, d, x) < 0) continue;
          row[x] = row[x] == -1 ? static_cast<int8_t>(k) : Contested;
        }
      }
      // A contested pixel deep enough in the region of one of its sources is that source's
      // in every frame: the source's reads stay in its region, and the other sources' tests
      // of the row written look no farther than their shifts, so they fail. Such a pixel
      // joins the source's runs.
      const int8_t* own = regions.Index.data() + static_cast<std::size_t>(d) * w;
      const uint8_t* clearRow = clear.data() + static_cast<std::size_t>(d) * w;
      for (int x = 0; x < w; ++x)
        if (row[x] == Contested && settled(d, x, own[x], clearRow[x])) row[x] = own[x];
    }
  });
  return classes;
}

TScatterStrips ScatterStripsOf(const TRegionMap& regions, const TScatterOffsets& offsets,
                               const bool (&free)[4], const std::vector<int8_t>& classes,
                               const std::vector<uint8_t>& clear, const int32_t (&enough)[4],
                               const TShiftBound (&most)[4]) {
  const int32_t w = regions.Width, h = regions.Height;
  const int32_t strips = (w + ScatterStrip - 1) / ScatterStrip;
  TScatterStrips out;
  out.RowRuns.assign(static_cast<std::size_t>(strips) * (h + 1), 0);
  out.RowContested.assign(static_cast<std::size_t>(strips) * (h + 1), 0);
  out.Walked.assign(static_cast<std::size_t>(strips) * (h + 1), 0);
  out.Tested.assign(static_cast<std::size_t>(strips) * (h + 1), 0);
  out.RowStretches.assign(static_cast<std::size_t>(strips) * (h + 1), 0);
  // Per source, for the columns of one strip's row: how far the nearest pixel of the
  // source's region in that row lies (at most MostClear), worked out when first asked for.
  uint8_t apartRows[4][ScatterStrip];
  bool apartKnown[4];
  auto apartRow = [&](int k, int32_t d, int32_t stripStart, int32_t stripEnd) -> const uint8_t* {
    uint8_t* row = apartRows[k];
    if (apartKnown[k]) return row;
    apartKnown[k] = true;
    const int8_t* own = regions.Index.data() + static_cast<std::size_t>(d) * w;
    const int32_t from = std::max(stripStart - MostClear, 0),
                  to = std::min(stripEnd + MostClear, w);
    int32_t last = -(1 << 20); // the last column of region k seen from the left
    for (int32_t x = from; x < stripEnd; ++x) {
      if (own[x] == k) last = x;
      if (x >= stripStart)
        row[x - stripStart] = static_cast<uint8_t>(std::min(x - last, MostClear));
    }
    last = 1 << 20; // and from the right
    for (int32_t x = to - 1; x >= stripStart; --x) {
      if (own[x] == k) last = x;
      if (x < stripEnd)
        row[x - stripStart] =
            std::min(row[x - stripStart], static_cast<uint8_t>(std::min(last - x, MostClear)));
    }
    return row;
  };
  // The sources that can write the contested pixel (d, x), by falling source row.
  auto contestedAt = [&](int32_t d, int32_t x, int32_t stripStart, int32_t stripEnd) {
    const int8_t own = regions.At(x, d);
    TContestedPixel c{x, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, own < 0 || !free[own]};
    int64_t rows[4];
    for (int k = 0; k < 4; ++k) {
      if (free[k]) continue;
      const int64_t y = SourceRow(regions, offsets, k, d, x);
      if (y < 0) continue;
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
    out.Contested.push_back(c);
  };
  for (int32_t strip = 0; strip < strips; ++strip) {
    ThrowIfCancelled();
    const int32_t stripStart = strip * ScatterStrip,
                  stripEnd = std::min(stripStart + ScatterStrip, w);
    const std::size_t stripAt = static_cast<std::size_t>(strip) * (h + 1);
    int32_t* stripRuns = out.RowRuns.data() + stripAt;
    int32_t* stripContested = out.RowContested.data() + stripAt;
    int32_t* stripWalked = out.Walked.data() + stripAt;
    int32_t* stripTested = out.Tested.data() + stripAt;
    int32_t* stripStretches = out.RowStretches.data() + stripAt;
    for (int d = 0; d < h; ++d) {
      stripRuns[d] = static_cast<int32_t>(out.Runs.size());
      stripContested[d] = static_cast<int32_t>(out.Contested.size());
      const int8_t* row = classes.data() + static_cast<std::size_t>(d) * w;
      const int8_t* own = regions.Index.data() + static_cast<std::size_t>(d) * w;
      const uint8_t* clearRow = clear.data() + static_cast<std::size_t>(d) * w;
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
          out.Runs.push_back(
              {x, end, k, static_cast<uint8_t>(least), static_cast<uint8_t>(apart),
               std::none_of(own + x, own + end, [&](int8_t o) { return o >= 0 && free[o]; })});
        for (int32_t c = x; k == Contested && c < end; ++c)
          contestedAt(d, c, stripStart, stripEnd);
        x = end;
      }
      // The runs that lie farther from their source's region than any frame's column shifts
      // reach are never written: they come last, and frames stop before them. Those clear
      // beyond every frame's reach come first (the stretches write them).
      auto never = [&](const TWaterRun& r) { return r.Apart > most[r.Source].Columns; };
      auto sure = [&](const TWaterRun& r) { return !never(r) && AlwaysClear(r, most); };
      std::sort(out.Runs.begin() + stripRuns[d], out.Runs.end(),
                [&](const TWaterRun& a, const TWaterRun& b) {
                  return never(a) != never(b)   ? never(b)
                         : sure(a) != sure(b)   ? sure(a)
                         : a.Source != b.Source ? a.Source < b.Source
                         : a.Apart != b.Apart   ? a.Apart > b.Apart
                         : a.Clear != b.Clear   ? a.Clear > b.Clear
                                                : a.Start < b.Start;
                });
      stripWalked[d] = static_cast<int32_t>(
          std::find_if(out.Runs.begin() + stripRuns[d], out.Runs.end(), never) - out.Runs.begin());
      stripTested[d] = static_cast<int32_t>(
          std::find_if_not(out.Runs.begin() + stripRuns[d], out.Runs.end(), sure) -
          out.Runs.begin());
      // The stretches: per column of the strip, the source of the clear run that holds it, or
      // SceneClass where nothing writes it (a dry pixel, or one of a run never written, in a
      // region of no source without offsets), or -1 where a frame tests or a free run writes.
      stripStretches[d] = static_cast<int32_t>(out.Stretches.size());
      int8_t classOf[ScatterStrip];
      for (int32_t x = stripStart; x < stripEnd; ++x)
        classOf[x - stripStart] = own[x] >= 0 && free[own[x]] ? int8_t{-1} : SceneClass;
      for (int32_t run = stripRuns[d]; run < static_cast<int32_t>(out.Runs.size()); ++run) {
        const TWaterRun& r = out.Runs[run];
        if (run < stripWalked[d])
          std::fill(classOf + (r.Start - stripStart), classOf + (r.End - stripStart),
                    run < stripTested[d] ? r.Source : int8_t{-1});
      }
      for (std::size_t c = stripContested[d]; c < out.Contested.size(); ++c)
        classOf[out.Contested[c].X - stripStart] = -1;
      AddStretches(classOf, stripStart, stripEnd, out);
    }
    stripRuns[h] = static_cast<int32_t>(out.Runs.size());
    stripContested[h] = static_cast<int32_t>(out.Contested.size());
    stripStretches[h] = static_cast<int32_t>(out.Stretches.size());
    stripTested[h] = stripWalked[h] = stripRuns[h];
  }
  out.Held.assign(out.RowRuns.size(), 0);
  for (std::size_t i = 0; i < out.Held.size(); ++i) {
    out.Held[i] = out.HeldCount;
    if ((i + 1) % (static_cast<std::size_t>(h) + 1) == 0) continue; // a strip's end
    for (int32_t run = out.Tested[i]; run < out.Walked[i]; ++run)
      if (out.Runs[run].Held)
        out.HeldCount += static_cast<std::size_t>(out.Runs[run].End - out.Runs[run].Start);
    for (int32_t c = out.RowContested[i]; c < out.RowContested[i + 1]; ++c)
      out.HeldCount += out.Contested[c].Held;
  }
  return out;
}

std::array<std::vector<int32_t>, 4>
TopColumnsOf(const TRegionMap& regions, const TScatterOffsets& offsets, const bool (&free)[4]) {
  // Row 0 takes the writes from every row y <= offset of the column (they clamp to it).
  const int32_t w = regions.Width, h = regions.Height;
  std::array<std::vector<int32_t>, 4> top;
  for (int k = 0; k < 4; ++k) {
    if (free[k] || h == 0) continue;
    for (int x = 0; x < w; ++x) {
      if (x % 256 == 0) ThrowIfCancelled(); // a column may look down many rows
      const int64_t last = std::min<int64_t>(offsets[k][x], h - 1);
      for (int64_t y = std::max(regions.Top[k], 0); y <= last; ++y)
        if (regions.Index[static_cast<std::size_t>(y) * w + x] == k) {
          top[k].push_back(x);
          break;
        }
    }
  }
  return top;
}

std::vector<TColumnSpan> SpansOf(int32_t height, const TRowRuns& freeRuns,
                                 const TScatterStrips& scattered,
                                 const std::array<std::vector<int32_t>, 4>& topColumns) {
  std::vector<TColumnSpan> spans(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int32_t run = freeRuns.RowStart[y]; run < freeRuns.RowStart[y + 1]; ++run)
      spans[y].Add({freeRuns.Runs[run].Start, freeRuns.Runs[run].End});
  const std::size_t strips = scattered.RowRuns.size() / (static_cast<std::size_t>(height) + 1);
  for (std::size_t strip = 0; strip < strips; ++strip) {
    const int32_t* stripRuns = scattered.RowRuns.data() + strip * (height + 1);
    const int32_t* stripContested = scattered.RowContested.data() + strip * (height + 1);
    for (int d = 0; d < height; ++d) {
      for (int32_t run = stripRuns[d]; run < stripRuns[d + 1]; ++run)
        spans[d].Add({scattered.Runs[run].Start, scattered.Runs[run].End});
      for (int32_t i = stripContested[d]; i < stripContested[d + 1]; ++i)
        spans[d].Add({scattered.Contested[i].X, scattered.Contested[i].X + 1});
    }
  }
  for (int k = 0; k < 4 && height > 0; ++k)
    for (int32_t x : topColumns[k])
      spans[0].Add({x, x + 1});
  return spans;
}

// The most pixels that every frame writes between two kept runs that are joined.
constexpr int32_t KeptGap = 16;

// Every frame writes the pixels of a run of a source without offsets that lie farther than
// its shifts from any other region and from the picture's edges (both region tests pass and
// nothing clamps), and those of a scattered source's runs in rows 1.. whose clear distance is
// beyond the shifts. Every other pixel of the spans is kept: dry ones, contested ones, row 0's
// and those near an edge, which a frame may leave unwritten.
TKeptRuns KeptRunsOf(const TRegionMap& regions, const std::vector<TColumnSpan>& spans,
                     const TRowRuns& freeRuns, const TScatterStrips& scattered,
                     const std::vector<uint8_t>& clear, const int32_t (&keptClear)[4]) {
  const int32_t w = regions.Width, h = regions.Height;
  // Per column of a row: Written by every frame (or held apart), Stored where a frame may
  // write it or leave it, else kept as the scene.
  enum : uint8_t { Scene, Written, Stored };
  std::vector<uint8_t> mark(static_cast<std::size_t>(w), Scene);
  auto markAs = [&](int32_t x, uint8_t m) {
    if (mark[x] != Written) mark[x] = m;
  };
  const std::size_t strips = scattered.RowRuns.size() / (static_cast<std::size_t>(h) + 1);
  TKeptRuns kept;
  kept.RowRuns.assign(static_cast<std::size_t>(h) + 1, 0);
  for (int32_t y = 0; y < h; ++y) {
    ThrowIfCancelled();
    kept.RowRuns[y] = static_cast<int32_t>(kept.Runs.size());
    const TColumnSpan span = spans[y];
    if (span.Empty()) continue;
    if (y == 0) std::fill(mark.begin() + span.Start, mark.begin() + span.End, Stored);
    const uint8_t* clearRow = clear.data() + static_cast<std::size_t>(y) * w;
    for (int32_t run = freeRuns.RowStart[y]; run < freeRuns.RowStart[y + 1]; ++run) {
      const TWaterRun& r = freeRuns.Runs[run];
      for (int32_t x = r.Start; x < r.End; ++x)
        mark[x] = clearRow[x] != 0 && clearRow[x] >= keptClear[r.Source] ? Written : Stored;
    }
    for (std::size_t strip = 0; y >= 1 && strip < strips; ++strip) {
      const std::size_t i = strip * (h + 1) + y;
      for (int32_t run = scattered.Tested[i]; run < scattered.Walked[i]; ++run) {
        const TWaterRun& r = scattered.Runs[run];
        for (int32_t x = r.Start; x < r.End; ++x)
          markAs(x, r.Held ? Written : Stored);
      }
      for (int32_t c = scattered.RowContested[i]; c < scattered.RowContested[i + 1]; ++c)
        markAs(scattered.Contested[c].X, scattered.Contested[c].Held ? Written : Stored);
      for (int32_t t = scattered.RowStretches[i]; t < scattered.RowStretches[i + 1]; ++t)
        std::fill(mark.begin() + scattered.Stretches[t].Start,
                  mark.begin() + scattered.Stretches[t].End, Written);
    }
    // The row's runs of one mark; a run joins the one before it across a short gap of
    // pixels that every frame writes (or holds apart), whose kept value then never counts,
    // and a short run of the scene joins a stored one: each run costs a copy of its own.
    const std::size_t rowStart = kept.Runs.size();
    for (int32_t x = span.Start; x < span.End;) {
      int32_t end = x + 1;
      while (end < span.End && mark[end] == mark[x])
        ++end;
      if (mark[x] != Written) {
        const bool scene = mark[x] == Scene;
        TKeptRun* last = kept.Runs.size() > rowStart ? &kept.Runs.back() : nullptr;
        const bool near = last && x - last->End <= KeptGap;
        if (near && last->Scene == scene)
          last->End = end;
        else if (near && (scene ? end - x : last->End - last->Start) <= KeptGap * 2) {
          last->Scene = false;
          last->End = end;
        } else
          kept.Runs.push_back({x, end, 0, scene});
      }
      x = end;
    }
    for (std::size_t i = rowStart; i < kept.Runs.size(); ++i) {
      TKeptRun& run = kept.Runs[i];
      const std::size_t pixels = static_cast<std::size_t>(run.End - run.Start);
      if (run.Scene) {
        kept.ScenePixels += pixels;
        ++kept.SceneRuns;
      } else {
        run.At = kept.Count;
        kept.Count += pixels;
      }
    }
    std::fill(mark.begin() + span.Start, mark.begin() + span.End, Scene);
  }
  kept.RowRuns[h] = static_cast<int32_t>(kept.Runs.size());
  return kept;
}

TWaterPlan PlanWater(TRegionMap regions, const std::array<TWaveParam, 4>& waves,
                     TScatterOffsets offsets) {
  for (const std::vector<int32_t>& o : offsets)
    if (o.size() != static_cast<std::size_t>(regions.Width))
      throw std::logic_error("the water's offsets are not one per column");
  TWaterPlan plan;
  plan.Waves = waves;
  plan.Regions = std::move(regions);
  const TRegionMap& r = plan.Regions;
  const int32_t w = r.Width, h = r.Height;
  bool scattered = false;
  for (int k = 0; k < 4; ++k) {
    plan.NearOffsets[k].resize(offsets[k].size());
    plan.Free[k] = true;
    for (std::size_t x = 0; x < offsets[k].size(); ++x) {
      plan.Free[k] = plan.Free[k] && offsets[k][x] == 0;
      plan.NearOffsets[k][x] = std::min(offsets[k][x], h);
    }
    scattered = scattered || !plan.Free[k];
  }
  plan.Offsets = std::move(offsets);

  // The water of each row as runs of one source, so that frames never look at dry pixels:
  // the sources without offsets by rows, the scattered ones by strips of columns and rows.
  plan.FreeRuns = RowRunsOf(r, plan.Free);
  plan.Needs = ClearNeeds(waves, r);
  // The pixels clear enough: every frame writes those of the sources without offsets.
  std::vector<uint8_t> clear;
  if ((scattered || plan.KeepsPixels()) && w > 0 && h > 0)
    clear = ClearPixels(r, plan.Needs.Enough);
  TShiftBound most[4];
  for (int k = 0; k < 4; ++k) {
    most[k] = MostShifts(waves[k], r.Top[k], r.Bottom[k], w, h);
    plan.MostReach[k] = std::max(most[k].Rows, most[k].Columns);
    plan.MostColumnReach[k] = most[k].Columns;
  }
  if (scattered) {
    const std::vector<int8_t> classes =
        ScatterClasses(r, plan.Offsets, plan.Free, clear, plan.Needs.Enough, most);
    plan.Scattered =
        ScatterStripsOf(r, plan.Offsets, plan.Free, classes, clear, plan.Needs.Enough, most);
  } else {
    const std::size_t strips = static_cast<std::size_t>((w + ScatterStrip - 1) / ScatterStrip);
    plan.Scattered.RowRuns.assign(strips * (h + 1), 0);
    plan.Scattered.RowContested.assign(strips * (h + 1), 0);
    plan.Scattered.Walked.assign(strips * (h + 1), 0);
    plan.Scattered.Tested.assign(strips * (h + 1), 0);
    plan.Scattered.RowStretches.assign(strips * (h + 1), 0);
    plan.Scattered.Held.assign(strips * (h + 1), 0);
  }
  plan.ClassColumns.resize(static_cast<std::size_t>(w) * 8);
  for (int32_t x = 0; x < w; ++x)
    for (int c = 0; c < 8; ++c)
      plan.ClassColumns[static_cast<std::size_t>(x) * 8 + c] =
          std::min(c, 4) * h + (c < 4 ? plan.NearOffsets[c][x] : 0);
  plan.TopColumns = TopColumnsOf(r, plan.Offsets, plan.Free);
  // A pixel is only written where a run of either kind, or row 0's clamped writes, reach it.
  plan.Spans = SpansOf(h, plan.FreeRuns, plan.Scattered, plan.TopColumns);
  for (const TColumnSpan& span : plan.Spans)
    plan.SpanPixels += static_cast<std::size_t>(std::max(span.End - span.Start, 0));
  if (plan.KeepsPixels())
    plan.Kept =
        KeptRunsOf(r, plan.Spans, plan.FreeRuns, plan.Scattered, clear, plan.Needs.KeptClear);
  else
    plan.Kept.RowRuns.assign(static_cast<std::size_t>(h) + 1, 0);
  return plan;
}

// ---- Validate

namespace {

[[noreturn]] void Broken(const std::string& what) {
  throw std::logic_error("the water plan is broken: " + what);
}

void Require(bool holds, const char* what) {
  if (!holds) Broken(what);
}

// Where the pixels of one source lie, summed over rectangles: whether a rectangle lies in the
// picture and holds that source's region only, or holds none of it.
class TRegionSums {
public:
  TRegionSums(const TRegionMap& regions, int k)
      : FWidth(regions.Width), FHeight(regions.Height),
        FSums((static_cast<std::size_t>(FWidth) + 1) * (static_cast<std::size_t>(FHeight) + 1)) {
    for (int32_t y = 0; y < FHeight; ++y) {
      uint32_t inRow = 0;
      for (int32_t x = 0; x < FWidth; ++x) {
        inRow += regions.At(x, y) == k;
        Sum(x + 1, y + 1) = Sum(x + 1, y) + inRow;
      }
    }
  }
  // Columns x0..x1-1 of rows y0..y1-1 (which must lie in the picture) in region k.
  uint64_t Count(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    return Sum(x1, y1) - Sum(x0, y1) - Sum(x1, y0) + Sum(x0, y0);
  }
  bool AllOf(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    if (x0 < 0 || y0 < 0 || x1 > FWidth || y1 > FHeight) return false;
    return Count(x0, y0, x1, y1) == static_cast<uint64_t>((x1 - x0) * (y1 - y0));
  }
  bool NoneOf(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, FWidth);
    y1 = std::min<int64_t>(y1, FHeight);
    return x0 >= x1 || y0 >= y1 || Count(x0, y0, x1, y1) == 0;
  }

private:
  uint32_t& Sum(int64_t x, int64_t y) {
    return FSums[static_cast<std::size_t>(y) * (FWidth + 1) + static_cast<std::size_t>(x)];
  }
  uint64_t Sum(int64_t x, int64_t y) const {
    return FSums[static_cast<std::size_t>(y) * (FWidth + 1) + static_cast<std::size_t>(x)];
  }
  int32_t FWidth, FHeight;
  std::vector<uint32_t> FSums;
};

// A table of row starts: Height + 1 (or strips of it) entries that never fall, from 0 to the
// size of what they index.
void RequireRowStarts(const std::vector<int32_t>& starts, std::size_t entries, std::size_t count,
                      const char* what) {
  Require(starts.size() == entries && (entries > 0 || count == 0), what);
  if (entries == 0) return;
  Require(starts.front() == 0 && static_cast<std::size_t>(starts.back()) == count, what);
  for (std::size_t i = 1; i < entries; ++i)
    Require(starts[i - 1] <= starts[i], what);
}

} // namespace

void Validate(const TWaterPlan& plan) {
  const TRegionMap& r = plan.Regions;
  const int32_t w = r.Width, h = r.Height;
  Require(w >= 0 && h >= 0, "a negative size");
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  Require(r.Index.size() == pixels + 3, "the region index is not of the picture's size");
  for (std::size_t i = 0; i < r.Index.size(); ++i)
    Require(r.Index[i] >= -1 && r.Index[i] <= 3 && (i < pixels || r.Index[i] == -1),
            "the region index holds a pixel of no source");
  int32_t top[4] = {50000, 50000, 50000, 50000}, bottom[4] = {0, 0, 0, 0};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (const int8_t k = r.At(x, y); k >= 0) {
        top[k] = std::min(top[k], y);
        bottom[k] = std::max(bottom[k], y);
      }
  for (int k = 0; k < 4; ++k) {
    Require(r.Top[k] == top[k] && r.Bottom[k] == bottom[k],
            "a region's top or bottom row is not where its pixels are");
    Require(plan.Offsets[k].size() == static_cast<std::size_t>(w) &&
                plan.NearOffsets[k].size() == static_cast<std::size_t>(w),
            "a source's offsets are not one per column");
    bool free = true;
    for (int32_t x = 0; x < w; ++x) {
      Require(plan.Offsets[k][x] >= 0, "a negative offset");
      Require(plan.NearOffsets[k][x] == std::min(plan.Offsets[k][x], h),
              "an offset held to the height differs from the offset");
      free = free && plan.Offsets[k][x] == 0;
    }
    Require(plan.Free[k] == free, "a source without offsets is not marked so, or the reverse");
    const int32_t enough = plan.Needs.Enough[k], kept = plan.Needs.KeptClear[k];
    Require(enough >= 1 && enough <= MostClear && (kept == 0 || kept == enough),
            "a clear distance out of range");
    Require(plan.MostColumnReach[k] >= 0 && plan.MostReach[k] >= plan.MostColumnReach[k],
            "a bound of the shifts out of range");
  }

  // The free runs: rows of runs of their source only, in order, and every pixel of those
  // sources in one.
  const TRowRuns& freeRuns = plan.FreeRuns;
  RequireRowStarts(freeRuns.RowStart, static_cast<std::size_t>(h) + 1, freeRuns.Runs.size(),
                   "the free runs' row starts");
  for (int32_t y = 0; y < h; ++y) {
    int32_t end = 0;
    std::size_t covered = 0, freePixels = 0;
    for (int32_t i = freeRuns.RowStart[y]; i < freeRuns.RowStart[y + 1]; ++i) {
      const TWaterRun& run = freeRuns.Runs[i];
      Require(run.Start >= end && run.Start < run.End && run.End <= w,
              "a free run outside its row or out of order");
      Require(run.Source >= 0 && run.Source < 4 && plan.Free[run.Source],
              "a free run of a scattered source");
      for (int32_t x = run.Start; x < run.End; ++x)
        Require(r.At(x, y) == run.Source, "a free run holds a pixel of another region");
      covered += static_cast<std::size_t>(run.End - run.Start);
      end = run.End;
    }
    for (int32_t x = 0; x < w; ++x)
      freePixels += r.At(x, y) >= 0 && plan.Free[r.At(x, y)];
    Require(covered == freePixels, "a pixel of a free source in no run");
  }

  // The scattered runs and contested pixels: in their strip and row, their source rows in the
  // picture and in their region, no pixel twice.
  const TScatterStrips& s = plan.Scattered;
  const int32_t strips = (w + ScatterStrip - 1) / ScatterStrip;
  const std::size_t entries = static_cast<std::size_t>(strips) * (h + 1);
  RequireRowStarts(s.RowRuns, entries, s.Runs.size(), "the scattered runs' row starts");
  RequireRowStarts(s.RowContested, entries, s.Contested.size(), "the contested pixels' row starts");
  Require(s.Walked.size() == entries && s.Tested.size() == entries,
          "the walked or tested runs' table is not of the strips' size");
  RequireRowStarts(s.RowStretches, entries, s.Stretches.size(), "the stretches' row starts");
  bool scattered = false;
  for (int k = 0; k < 4; ++k)
    scattered = scattered || !plan.Free[k];
  Require(scattered || (s.Runs.empty() && s.Contested.empty()),
          "scattered runs without a scattered source");
  auto inRegionBelow = [&](int k, int32_t d, int32_t x) {
    const int64_t y = static_cast<int64_t>(d) + plan.Offsets[k][x];
    return y < h && r.At(x, static_cast<int32_t>(y)) == k;
  };
  std::vector<uint8_t> marked(static_cast<std::size_t>(w), 0);
  // Per column of a strip's row: the source of the clear run that holds it, Tested where a
  // frame tests it, else -1.
  constexpr int8_t Tested = -2;
  std::vector<int8_t> clearOf(static_cast<std::size_t>(w), -1);
  for (int32_t strip = 0; strip < strips; ++strip) {
    const std::size_t at = static_cast<std::size_t>(strip) * (h + 1);
    const int32_t stripStart = strip * ScatterStrip,
                  stripEnd = std::min(stripStart + ScatterStrip, w);
    if (strip + 1 < strips)
      Require(s.RowRuns[at + h] == s.RowRuns[at + h + 1] &&
                  s.RowContested[at + h] == s.RowContested[at + h + 1],
              "runs or contested pixels between two strips");
    Require(h == 0 || (s.RowRuns[at] == s.RowRuns[at + 1] &&
                       s.RowContested[at] == s.RowContested[at + 1]),
            "scattered runs or contested pixels in row 0");
    for (int32_t d = 0; d < h; ++d) {
      const std::size_t i = at + static_cast<std::size_t>(d);
      Require(s.RowRuns[i] <= s.Walked[i] && s.Walked[i] <= s.RowRuns[i + 1],
              "the walked runs end outside their row");
      Require(s.RowRuns[i] <= s.Tested[i] && s.Tested[i] <= s.Walked[i],
              "the tested runs start outside the walked ones");
      for (int32_t run = s.RowRuns[i]; run < s.RowRuns[i + 1]; ++run) {
        const TWaterRun& x = s.Runs[run];
        Require(x.Start >= stripStart && x.Start < x.End && x.End <= stripEnd,
                "a scattered run outside its strip");
        Require(x.Source >= 0 && x.Source < 4 && !plan.Free[x.Source],
                "a scattered run of a free source");
        Require(x.Clear <= MostClear && x.Apart <= MostClear, "a run's distances out of range");
        Require((run < s.Walked[i]) == (x.Apart <= plan.MostColumnReach[x.Source]),
                "a run that frames write after the walked ones, or one they never write before");
        Require(run >= s.Walked[i] || (run < s.Tested[i]) == (x.Clear > plan.MostReach[x.Source]),
                "a run that frames test before the tested ones, or one they write without tests "
                "among them");
        if (run < s.Walked[i])
          std::fill(clearOf.begin() + x.Start, clearOf.begin() + x.End,
                    run < s.Tested[i] ? x.Source : Tested);
        for (int32_t c = x.Start; c < x.End; ++c) {
          Require(inRegionBelow(x.Source, d, c),
                  "a scattered run's source row outside the picture or its region");
          Require(!marked[c]++, "a pixel in two scattered runs");
        }
      }
      for (int32_t c = s.RowContested[i]; c < s.RowContested[i + 1]; ++c) {
        const TContestedPixel& p = s.Contested[c];
        Require(p.X >= stripStart && p.X < stripEnd, "a contested pixel outside its strip");
        Require(p.Count >= 1 && p.Count <= 4, "a contested pixel of no or too many sources");
        int64_t above = INT64_MAX;
        for (int j = 0; j < p.Count; ++j) {
          const int k = p.Sources[j];
          Require(k >= 0 && k < 4 && !plan.Free[k], "a contested pixel of a free source");
          Require(inRegionBelow(k, d, p.X),
                  "a contested pixel's source row outside the picture or its region");
          const int64_t y = static_cast<int64_t>(d) + plan.Offsets[k][p.X];
          Require(y < above, "a contested pixel's sources not by falling source row");
          above = y;
          Require(p.Apart[j] <= MostClear, "a contested pixel's distance out of range");
        }
        Require(!marked[p.X]++, "a contested pixel in a scattered run or listed twice");
        clearOf[p.X] = Tested;
      }
      // The stretches write the clear runs' pixels, every one, and besides them only pixels
      // that nothing writes (the scene's in every frame).
      int32_t end = stripStart;
      for (int32_t j = s.RowStretches[i]; j < s.RowStretches[i + 1]; ++j) {
        const TClearStretch& t = s.Stretches[j];
        Require(t.Start >= end && t.Start < t.End && t.End <= stripEnd,
                "a stretch outside its strip or out of order");
        Require(t.Source >= -1 && t.Source < 4 && (t.Source < 0 || !plan.Free[t.Source]),
                "a stretch of a free source");
        Require(t.Source >= 0 || (t.At >= 0 && static_cast<std::size_t>(t.At) + (t.End - t.Start) <=
                                                   s.Classes.size()),
                "a stretch's classes outside the table");
        for (int32_t c = t.Start; c < t.End; ++c) {
          const int8_t k = t.Source >= 0 ? t.Source : s.Classes[t.At + (c - t.Start)];
          const int8_t own = d < h ? r.At(c, d) : -1;
          if (k == SceneClass)
            Require(clearOf[c] == -1 && (own < 0 || !plan.Free[own]),
                    "a stretch writes the scene over a pixel that water can write");
          else
            Require(k >= 0 && k < 4 && clearOf[c] == k,
                    "a stretch's pixel not of a clear run of its source");
          if (k != SceneClass) clearOf[c] = -1; // written
        }
        end = t.End;
      }
      for (int32_t c = stripStart; c < stripEnd; ++c)
        Require(clearOf[c] < 0, "a clear run's pixel in no stretch");
      std::fill(clearOf.begin() + stripStart, clearOf.begin() + stripEnd, int8_t{-1});
      std::fill(marked.begin() + stripStart, marked.begin() + stripEnd, uint8_t{0});
    }
  }
  Require(plan.ClassColumns.size() == static_cast<std::size_t>(w) * 8,
          "the class columns are not eight per column");
  for (int32_t x = 0; x < w; ++x)
    for (int c = 0; c < 8; ++c)
      Require(plan.ClassColumns[static_cast<std::size_t>(x) * 8 + c] ==
                  std::min(c, 4) * h + (c < 4 ? plan.NearOffsets[c][x] : 0),
              "a class column that does not lead to its source's delta");
  Require(s.Held.size() == entries, "the held pixels' table is not of the strips' size");
  std::size_t held = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    Require(s.Held[i] == held, "a row's held pixels not after the row's before");
    if ((i + 1) % (static_cast<std::size_t>(h) + 1) == 0) continue;
    for (int32_t run = s.Tested[i]; run < s.Walked[i]; ++run)
      if (s.Runs[run].Held) held += static_cast<std::size_t>(s.Runs[run].End - s.Runs[run].Start);
    for (int32_t c = s.RowContested[i]; c < s.RowContested[i + 1]; ++c)
      held += s.Contested[c].Held;
  }
  Require(s.HeldCount == held, "the held pixels miscounted");
  for (int k = 0; k < 4; ++k) {
    Require(!plan.Free[k] || plan.TopColumns[k].empty(), "top columns of a free source");
    for (std::size_t i = 0; i < plan.TopColumns[k].size(); ++i)
      Require(plan.TopColumns[k][i] >= 0 && plan.TopColumns[k][i] < w &&
                  (i == 0 || plan.TopColumns[k][i - 1] < plan.TopColumns[k][i]),
              "a top column outside the picture or out of order");
  }

  // The spans take in every write.
  Require(plan.Spans.size() == static_cast<std::size_t>(h), "the spans are not one per row");
  std::size_t spanPixels = 0;
  for (int32_t y = 0; y < h; ++y) {
    const TColumnSpan& span = plan.Spans[y];
    Require(span.Empty() || (span.Start >= 0 && span.End <= w), "a span outside its row");
    spanPixels += static_cast<std::size_t>(std::max(span.End - span.Start, 0));
    for (int32_t i = freeRuns.RowStart[y]; i < freeRuns.RowStart[y + 1]; ++i)
      Require(span.Start <= freeRuns.Runs[i].Start && freeRuns.Runs[i].End <= span.End,
              "a span leaves out a free run");
    for (int32_t strip = 0; strip < strips; ++strip) {
      const std::size_t i = static_cast<std::size_t>(strip) * (h + 1) + y;
      for (int32_t run = s.RowRuns[i]; run < s.RowRuns[i + 1]; ++run)
        Require(span.Start <= s.Runs[run].Start && s.Runs[run].End <= span.End,
                "a span leaves out a scattered run");
      for (int32_t c = s.RowContested[i]; c < s.RowContested[i + 1]; ++c)
        Require(span.Holds(s.Contested[c].X), "a span leaves out a contested pixel");
    }
  }
  for (int k = 0; k < 4 && h > 0; ++k)
    for (int32_t x : plan.TopColumns[k])
      Require(plan.Spans[0].Holds(x), "row 0's span leaves out a top column");
  Require(plan.SpanPixels == spanPixels, "the spans' pixels miscounted");

  // The kept runs: inside the spans, in order, their pixels one after the other.
  const TKeptRuns& kept = plan.Kept;
  RequireRowStarts(kept.RowRuns, static_cast<std::size_t>(h) + 1, kept.Runs.size(),
                   "the kept runs' row starts");
  const bool keeps = plan.KeepsPixels();
  Require(keeps || kept.Runs.empty(), "kept runs for waves too large to keep pixels for");
  // Where any frame may write: the free runs, the walked scattered runs, the contested pixels
  // and row 0; a kept run of the scene lies outside all of them.
  std::vector<uint8_t> touched(keeps ? pixels : 0, 0);
  for (int32_t y = 0; keeps && y < h; ++y) {
    uint8_t* row = touched.data() + static_cast<std::size_t>(y) * w;
    if (y == 0) std::fill_n(row, w, uint8_t{1});
    for (int32_t i = freeRuns.RowStart[y]; i < freeRuns.RowStart[y + 1]; ++i)
      std::fill(row + freeRuns.Runs[i].Start, row + freeRuns.Runs[i].End, uint8_t{1});
    for (int32_t strip = 0; strip < strips; ++strip) {
      const std::size_t i = static_cast<std::size_t>(strip) * (h + 1) + y;
      for (int32_t run = s.RowRuns[i]; run < s.Walked[i]; ++run)
        std::fill(row + s.Runs[run].Start, row + s.Runs[run].End, uint8_t{1});
      for (int32_t c = s.RowContested[i]; c < s.RowContested[i + 1]; ++c)
        row[s.Contested[c].X] = 1;
    }
  }
  std::size_t at = 0, scenePixels = 0, sceneRuns = 0;
  for (int32_t y = 0; y < h; ++y) {
    int32_t end = plan.Spans[y].Start;
    for (int32_t i = kept.RowRuns[y]; i < kept.RowRuns[y + 1]; ++i) {
      const TKeptRun& run = kept.Runs[i];
      Require(run.Start >= end && run.Start < run.End && run.End <= plan.Spans[y].End,
              "a kept run outside its row's span or out of order");
      end = run.End;
      if (run.Scene) {
        scenePixels += static_cast<std::size_t>(run.End - run.Start);
        ++sceneRuns;
        continue;
      }
      Require(run.At == at, "a kept run's pixels not after the run before");
      at += static_cast<std::size_t>(run.End - run.Start);
    }
  }
  Require(kept.Count == at && kept.ScenePixels == scenePixels && kept.SceneRuns == sceneRuns,
          "the kept pixels miscounted");

  // What the runs claim of the regions around them: the clear distances (those runs are read
  // without tests or clamps) and the Aparts (those are passed over); and with pixels kept,
  // every pixel of the spans that is not kept is one that every frame written into a picture
  // writes.
  std::vector<uint8_t> written(keeps ? pixels : 0, 0);
  for (int k = 0; k < 4; ++k) {
    if (r.Empty(k)) continue; // then it has no runs either (their source rows are in it)
    const TRegionSums sums(r, k);
    const int32_t keptClear = plan.Needs.KeptClear[k];
    for (int32_t strip = 0; strip < strips; ++strip)
      for (int32_t d = 0; d < h; ++d) {
        const std::size_t i = static_cast<std::size_t>(strip) * (h + 1) + d;
        for (int32_t run = s.RowRuns[i]; run < s.RowRuns[i + 1]; ++run) {
          const TWaterRun& x = s.Runs[run];
          if (x.Source != k) continue;
          const int32_t c = x.Clear, a = x.Apart;
          Require(c == 0 || sums.AllOf(x.Start - c + 1, d - c + 1, x.End + c - 1, d + c),
                  "a run is not as clear of other regions and the edges as it claims");
          Require(a == 0 || sums.NoneOf(x.Start - a + 1, d, x.End + a - 1, d + 1),
                  "a run lies nearer its region in the row than its Apart claims");
          for (int32_t col = x.Start; x.Held && col < x.End; ++col)
            Require(r.At(col, d) < 0 || !plan.Free[r.At(col, d)],
                    "a run held apart over a pixel that a source without offsets writes");
          // Written by every frame (a stretch takes it in) or held apart (tested).
          if (keeps && run < s.Walked[i] && (run < s.Tested[i] || x.Held))
            std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(d) * w + x.Start,
                        x.End - x.Start, uint8_t{1});
        }
        for (int32_t t = s.RowStretches[i]; keeps && t < s.RowStretches[i + 1]; ++t)
          std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(d) * w + s.Stretches[t].Start,
                      s.Stretches[t].End - s.Stretches[t].Start, uint8_t{1});
        for (int32_t c = s.RowContested[i]; c < s.RowContested[i + 1]; ++c) {
          const TContestedPixel& p = s.Contested[c];
          Require(!p.Held || r.At(p.X, d) < 0 || !plan.Free[r.At(p.X, d)],
                  "a contested pixel held apart where a source without offsets writes");
          if (keeps && p.Held) written[static_cast<std::size_t>(d) * w + p.X] = 1;
          for (int j = 0; j < p.Count; ++j)
            Require(p.Sources[j] != k || p.Apart[j] == 0 ||
                        sums.NoneOf(p.X - p.Apart[j] + 1, d, p.X + p.Apart[j], d + 1),
                    "a contested pixel lies nearer a region in the row than its Apart claims");
        }
      }
    if (!keeps || keptClear == 0) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t i = freeRuns.RowStart[y]; i < freeRuns.RowStart[y + 1]; ++i) {
        const TWaterRun& run = freeRuns.Runs[i];
        if (run.Source != k) continue;
        for (int32_t x = run.Start; x < run.End; ++x)
          if (sums.AllOf(x - keptClear + 1, y - keptClear + 1, x + keptClear, y + keptClear))
            written[static_cast<std::size_t>(y) * w + x] = 1;
      }
  }
  for (int32_t y = 0; keeps && y < h; ++y) {
    int32_t i = kept.RowRuns[y];
    for (int32_t x = std::max(plan.Spans[y].Start, 0); x < plan.Spans[y].End; ++x) {
      while (i < kept.RowRuns[y + 1] && kept.Runs[i].End <= x)
        ++i;
      const bool isKept = i < kept.RowRuns[y + 1] && kept.Runs[i].Start <= x;
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      Require(isKept || written[at],
              "a pixel that a frame written into a picture may leave is not kept");
      // A kept run of the scene: only pixels that no frame writes, or that every frame does.
      Require(!isKept || !kept.Runs[i].Scene || !touched[at] || written[at],
              "a kept run of the scene over a pixel that a frame may write");
    }
  }
}

} // namespace od
